"""A viewer sees no action buttons; a moderator is not offered a permanent ban, and a request
made by hand for one is refused."""

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness
from harness import MODERATOR, VIEWER

VISIBLE_BUTTONS = '''
    return [...document.querySelectorAll(arguments[0])]
      .filter((node) => node.getClientRects().length > 0)
      .map((node) => node.id || node.textContent.trim());'''


class RolesTest(harness.BrowserTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = harness.Player(cls.panel.main_port, 'Target', '127.0.0.51')
        cls.players.append(cls.target)

    def open_server(self):
        self.open('/server/main')
        self.wait_for(lambda: self.player_row('Target'), message='the player is not listed')

    def test_viewer_sees_no_action(self):
        self.assertTrue(self.target.joined, self.target.status)
        self.login(VIEWER)
        self.assertEqual(self.visible_text('#nav a.nav-link'),
                         ['Servers', 'Players', 'Bans', 'Action log', 'Account'])
        self.open_server()
        self.assertEqual(self.script(VISIBLE_BUTTONS, 'main button, main form, .player-actions'),
                         [])
        self.screenshot('viewer-server')
        status, answer = self.fetch('POST', f'servers/main/players/{self.target.id}/kick',
                                    {'reason': 'no'})
        self.assertEqual(status, 403, answer)
        self.assertIn('error', answer)

        self.open('/bans')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'ban-filter').is_displayed())
        self.assertEqual(self.script(VISIBLE_BUTTONS, '#ban-form, .ban-remove'), [])
        self.screenshot('viewer-bans')
        self.open('/users')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'users-denied').is_displayed())

    def test_moderator_may_not_ban_for_ever(self):
        self.login(MODERATOR)
        links = self.visible_text('#nav a.nav-link')
        self.assertNotIn('Users', links)
        self.assertNotIn('API tokens', links)
        self.open_server()
        # Admin chat is the moderator's; the world and the process are not.
        self.assertTrue(self.driver.find_element(By.ID, 'chat-form').is_displayed())
        self.assertFalse(self.driver.find_element(By.ID, 'time-form').is_displayed())
        self.assertFalse(self.driver.find_element(By.ID, 'process-card').is_displayed())

        self.player_action('Target', 'ban')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'player-duration').is_displayed())
        offered = [option.get_attribute('value') for option in
                   Select(self.driver.find_element(By.ID, 'player-duration')).options]
        self.assertEqual(offered, ['10', '60', '1440', 'custom'])
        self.screenshot('moderator-ban-dialog')

        for minutes in (0, 10080, 1441):
            status, answer = self.fetch('POST', f'servers/main/players/{self.target.id}/ban',
                                        {'reason': 'crafted', 'minutes': minutes})
            self.assertEqual(status, 403, f'{minutes} minutes: {answer}')
        status, answer = self.fetch('POST', 'bans', {'server': 'main', 'address': '10.9.8.7',
                                                     'reason': 'crafted', 'minutes': 0})
        self.assertEqual(status, 403, answer)
        status, answer = self.fetch('POST', 'servers/main/weather', {'weather': 2})
        self.assertEqual(status, 403, answer)
        # The player is still there: nothing was done.
        self.assertIsNone(self.target.wait_for_line('removed', 1))

        self.open('/bans')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'ban-form').is_displayed())
        offered = [option.get_attribute('value') for option in
                   Select(self.driver.find_element(By.ID, 'ban-duration')).options]
        self.assertEqual(offered, ['10', '60', '1440', 'custom'])


if __name__ == '__main__':
    harness.main()
