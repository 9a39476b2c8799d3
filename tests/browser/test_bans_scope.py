"""A ban for one server or for all of them: the bans page offers the scope with the panel's
default, shows whom a pattern would hit before it bans (with nicks as text and links to their
pages), and the list shows "all
servers" with the servers where a ban holds; the server page's ban dialog offers the same
choice."""

import os

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness
from harness import ADMIN

# An answer of GET players/matching with more in it than the test's players make, stood in for
# the endpoint to check how the preview draws it.
MATCHING = {
    'pattern': '10.77.0.0',
    'known': [{'id': 7, 'nick': '<b>Bold</b>', 'address': '10.77.1.2', 'lastSeen': 1700000000},
              {'id': 8, 'nick': 'Quiet', 'address': '10.77.3.4', 'lastSeen': 1700000000}],
    'knownCount': 2,
    'online': [{'server': 'side', 'id': 3, 'nick': '<img src=x>', 'address': '10.77.1.2'}],
    'onlineCount': 1,
}

STAND_IN = '''
    const answer = arguments[0];
    const real = window.fetch;
    window.fetch = (url, init) => String(url).includes('/api/v1/players/matching')
        ? Promise.resolve(new Response(JSON.stringify(answer),
                                       {status: 200, headers: {'Content-Type': 'application/json'}}))
        : real(url, init);'''


class BanScopeTest(harness.BrowserTest):

    def ban_file(self, server):
        with open(os.path.join(self.panel.root, server, 'banned.txt')) as lines:
            return lines.read().split()

    def confirm_dialog(self):
        return self.wait_for(lambda: self.driver.find_element(By.ID, 'confirm-dialog')
                             if self.script("const d = document.getElementById('confirm-dialog');"
                                            "return d && d.classList.contains('show') && "
                                            "getComputedStyle(d).opacity === '1'") else None,
                             message='no confirmation opened')

    def ban_row(self, address):
        return self.wait_for(lambda: self.driver.find_element(
            By.CSS_SELECTOR, f'#bans-body tr[data-address="{address}"]'),
            message=f'{address} is not in the list')

    def add_ban(self, address):
        field = self.driver.find_element(By.ID, 'ban-address')
        field.clear()
        field.send_keys(address)
        Select(self.driver.find_element(By.ID, 'ban-duration')).select_by_value('60')
        self.driver.find_element(By.CSS_SELECTOR, '#ban-form button[type="submit"]').click()

    def test_a_pattern_for_all_servers_is_previewed_then_banned_everywhere(self):
        self.login(ADMIN)
        self.open('/bans')
        scope = self.wait_for(lambda: self.driver.find_element(By.ID, 'ban-scope'))
        self.wait_for(lambda: Select(scope).first_selected_option.get_attribute('value') == 'all',
                      message='the default scope is not all servers')
        self.assertFalse(self.driver.find_element(By.ID, 'ban-server-field').is_displayed())

        # The panel's own records: a player on the range shows, known and online.
        player = self.join('Ranged', '127.0.66.9')
        self.assertTrue(player.joined, player.status)
        # Records reach the database within a second or so of the join.
        self.wait_for(lambda: self.fetch('GET', 'players/matching?address=127.0.66.0')[1]
                      .get('knownCount') == 1, message='the player is not in the records')
        self.add_ban('127.0.66.0')
        dialog = self.confirm_dialog()
        self.wait_for(lambda: dialog.find_elements(By.CSS_SELECTOR, '.preview-summary'))
        self.assertEqual(dialog.find_element(By.CSS_SELECTOR, '.preview-summary').text,
                         '127.0.66.0 matches 1 known player and 1 online player:')
        self.assertIn('on all servers', dialog.text)
        self.screenshot('bans-scope-preview-records')
        self.driver.find_element(By.ID, 'confirm-ok').click()
        row = self.ban_row('127.0.66.0')
        self.assertEqual(row.find_elements(By.TAG_NAME, 'td')[0].text, 'all servers')
        self.assertEqual(row.get_attribute('data-scope'), 'all')
        self.wait_for(lambda: '127.0.66.0' in self.ban_file('main') and
                      '127.0.66.0' in self.ban_file('side'),
                      message='the ban is not in both ban files')

        # The drawing of a bigger answer: the counts, nicks as text linking to their pages.
        self.script(STAND_IN, MATCHING)
        self.add_ban('10.77.0.0')
        dialog = self.confirm_dialog()
        self.wait_for(lambda: dialog.find_elements(By.CSS_SELECTOR, '.preview-summary'))
        self.assertEqual(dialog.find_element(By.CSS_SELECTOR, '.preview-summary').text,
                         '10.77.0.0 matches 2 known players and 1 online player:')
        links = dialog.find_elements(By.CSS_SELECTOR, '.preview-known a')
        self.assertEqual([link.text for link in links], ['<b>Bold</b>', 'Quiet'])
        self.assertTrue(links[0].get_attribute('href').endswith('/player/7'))
        self.assertIn('<img src=x> (side)',
                      dialog.find_element(By.CSS_SELECTOR, '.preview-online').text)
        self.assertEqual(dialog.find_elements(By.CSS_SELECTOR, '#ban-preview b, #ban-preview img'),
                         [], 'a nick became markup')
        self.screenshot('bans-scope-preview')
        # Cancelled: nothing is banned.
        dialog.find_element(By.CSS_SELECTOR, '.modal-footer .btn-secondary').click()
        self.wait_for(lambda: not self.driver.find_element(By.ID, 'confirm-dialog').is_displayed())
        self.assertEqual(self.driver.find_elements(
            By.CSS_SELECTOR, '#bans-body tr[data-address="10.77.0.0"]'), [])

        # One server: the server field appears; an exact address needs no preview.
        Select(scope).select_by_value('server')
        self.assertTrue(self.driver.find_element(By.ID, 'ban-server-field').is_displayed())
        Select(self.driver.find_element(By.ID, 'ban-server')).select_by_value('side')
        self.add_ban('10.66.5.5')
        row = self.ban_row('10.66.5.5')
        self.assertEqual(row.find_elements(By.TAG_NAME, 'td')[0].text, 'side')
        self.assertIn('10.66.5.5', self.ban_file('side'))
        self.assertNotIn('10.66.5.5', self.ban_file('main'))
        self.screenshot('bans-scope-list')

    def test_the_server_pages_ban_dialog_offers_the_scope(self):
        self.login(ADMIN)
        self.open('/server/main')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'server-state').text == 'running')
        player = self.join('Scoped', '127.0.0.51')
        self.assertTrue(player.joined, player.status)
        self.wait_for(lambda: self.player_row('Scoped'), message='the player did not appear')
        self.player_action('Scoped', 'ban')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'field-scope').is_displayed())
        self.assertTrue(self.driver.find_element(By.ID, 'player-scope-all').is_selected(),
                        'the panel default is all servers')
        self.driver.find_element(By.ID, 'player-scope-server').click()
        self.driver.find_element(By.ID, 'player-reason').send_keys('one server only')
        self.screenshot('server-ban-dialog-scope')
        self.driver.find_element(By.ID, 'player-submit').click()
        self.assertEqual(player.wait_for_line('removed', 15), 'removed banned')
        self.wait_for(lambda: '127.0.0.51' in self.ban_file('main'))
        self.assertNotIn('127.0.0.51', self.ban_file('side'))

        self.open('/bans')
        row = self.ban_row('127.0.0.51')
        self.assertEqual(row.find_elements(By.TAG_NAME, 'td')[0].text, 'main')


if __name__ == '__main__':
    harness.main()
