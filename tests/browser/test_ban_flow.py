"""An admin watches a player join live, bans it for a minute (on all servers, the panel's
default), finds the ban in the list, sees the player refused, and sees the ban end by itself."""

import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness
from harness import ADMIN


class BanFlowTest(harness.BrowserTest):

    def test_live_join_then_ban_for_a_minute_that_ends_by_itself(self):
        self.login(ADMIN)
        self.screenshot('servers')
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, '.server-card')), 2)
        self.open('/server/main')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'server-state').text == 'running')

        address = '127.0.0.31'
        player = self.join('Visitor', address)
        self.assertTrue(player.joined, player.status)
        joined_at = time.monotonic()
        self.wait_for(lambda: self.player_row('Visitor'), timeout=10,
                      message='the player did not appear in the table')
        # Pushed, not polled: a loaded machine delays a push by a second or two at most.
        self.assertLess(time.monotonic() - joined_at, 4.0,
                        'the player took more than 4 s to appear without a reload')
        self.wait_for(lambda: 'Visitor' in self.driver.find_element(By.ID, 'activity').text,
                      message='the join is not in the activity feed')
        self.screenshot('server-player-joined')

        # Ban through the row's dialog: custom duration of one minute, with a reason.
        self.player_action('Visitor', 'ban')
        modal = self.driver.find_element(By.ID, 'player-modal')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'player-reason').is_displayed())
        self.driver.find_element(By.ID, 'player-reason').send_keys('testing the ban list')
        Select(self.driver.find_element(By.ID, 'player-duration')).select_by_value('custom')
        self.driver.find_element(By.ID, 'player-minutes').send_keys('1')
        self.screenshot('server-ban-dialog')
        self.driver.find_element(By.ID, 'player-submit').click()
        banned_at = time.monotonic()
        self.wait_for(lambda: not modal.is_displayed(), message='the ban dialog stayed open')
        self.assertEqual(player.wait_for_line('removed', 15), 'removed banned')
        self.wait_for(lambda: self.player_row('Visitor') is None,
                      message='the banned player stayed in the table')

        # The list shows who, when, why and until when.
        self.open('/bans')
        ban_row = self.wait_for(lambda: self.driver.find_element(
            By.CSS_SELECTOR, f'#bans-body tr[data-address="{address}"]'))
        cells = [cell.text for cell in ban_row.find_elements(By.TAG_NAME, 'td')]
        self.assertEqual(cells[0], 'all servers', 'the panel default scope')
        self.assertEqual(cells[2], 'testing the ban list')
        self.assertEqual(cells[3], 'admin')
        self.assertNotEqual(cells[5], 'permanent')
        self.assertEqual(ban_row.get_attribute('data-state'), 'active')
        self.screenshot('bans-active')

        refused = self.join('Visitor', address)
        self.assertEqual(refused.status, 'refused banned')

        # The panel lifts the ban within a few seconds of its end; the list follows.
        def ended():
            self.driver.find_element(By.ID, 'ban-refresh').click()
            time.sleep(0.5)
            row = self.driver.find_element(By.CSS_SELECTOR,
                                           f'#bans-body tr[data-address="{address}"]')
            return row.get_attribute('data-state') == 'ended'
        self.wait_for(ended, timeout=max(5, 80 - (time.monotonic() - banned_at)), interval=3,
                      message='the ban did not end by itself')
        self.screenshot('bans-ended')
        back = self.join('Visitor', address)
        self.assertTrue(back.joined, back.status)

        self.open('/actions')
        self.wait_for(lambda: 'testing the ban list' in
                      self.driver.find_element(By.ID, 'actions-body').text,
                      message='the ban is not in the action log')
        self.screenshot('actions')


if __name__ == '__main__':
    harness.main()
