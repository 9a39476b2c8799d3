"""The API tokens page: a token made there is shown once and works for a script at once; revoked
there, it fails; a name with markup in it is refused and shown nowhere as markup; the page holds
at 360 px."""

import json
import urllib.error
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import harness
import test_narrow
from harness import ADMIN


class TokensTest(harness.BrowserTest):

    def call(self, token, path='servers'):
        """A script's GET with the token: [status, json]."""
        request = urllib.request.Request(self.panel.url('/api/v1/' + path),
                                         headers={'Authorization': 'Bearer ' + token})
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status, json.loads(response.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b'null')

    def open_tokens(self):
        self.open('/tokens')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'tokens-admin').is_displayed(),
                      message='the tokens page did not show')

    def make(self, name, role):
        field = self.driver.find_element(By.ID, 'token-name')
        field.clear()
        field.send_keys(name)
        Select(self.driver.find_element(By.ID, 'token-role')).select_by_value(role)
        self.driver.find_element(By.ID, 'token-submit').click()

    def row(self, name):
        return self.script('''
            for (const row of document.querySelectorAll('#tokens-body tr')) {
              if (row.querySelector('.token-name').textContent === arguments[0]) return row;
            }
            return null;''', name)

    def last_alert(self):
        texts = self.visible_text('#alerts .alert-text')
        return texts[-1] if texts else ''

    def test_made_once_works_and_revoked_fails(self):
        self.login(ADMIN)
        self.assertIn('API tokens', self.visible_text('#nav a.nav-link'))
        self.open_tokens()
        self.make('pagebot', 'moderator')
        made = self.wait_for(lambda: self.driver.find_element(By.ID, 'token-made').is_displayed(),
                             message='the new token was not shown')
        self.assertTrue(made)
        token = self.driver.find_element(By.ID, 'token-text').get_attribute('value')
        self.assertRegex(token, r'^zevp_[A-Za-z0-9_-]{43}$')
        self.assertIsNotNone(self.driver.find_element(By.ID, 'token-text').get_attribute('readonly'))
        self.assertIn('will not be shown again', self.driver.find_element(By.ID, 'token-made').text)
        self.wait_for(lambda: self.row('pagebot'), message='the new token is not listed')
        self.assertIn('moderator', self.row('pagebot').text)
        self.assertIn('in force', self.row('pagebot').text)
        self.screenshot('tokens-made')

        self.driver.find_element(By.ID, 'token-copy').click()
        self.wait_for(lambda: 'copied' in self.last_alert() or 'copy' in self.last_alert(),
                      message='the copy button said nothing')

        status, answer = self.call(token)
        self.assertEqual(status, 200, answer)
        self.assertIn('main', [server['name'] for server in answer['servers']])

        # Shown once: after a reload, the text is nowhere in the page.
        self.open_tokens()
        self.wait_for(lambda: self.row('pagebot'))
        self.assertFalse(self.driver.find_element(By.ID, 'token-made').is_displayed())
        self.assertNotIn(token[5:], self.driver.page_source)

        self.row('pagebot').find_element(By.CSS_SELECTOR, '.token-revoke').click()
        self.wait_for(lambda: self.driver.find_element(By.ID, 'confirm-ok').is_displayed() and
                      self.script("return getComputedStyle(document.getElementById("
                                  "'confirm-dialog')).opacity === '1'"))
        self.assertIn('pagebot', self.driver.find_element(By.ID, 'confirm-title').text)
        self.screenshot('tokens-revoke-dialog')
        self.driver.find_element(By.ID, 'confirm-ok').click()
        self.wait_for(lambda: not self.row('pagebot').find_elements(By.CSS_SELECTOR,
                                                                    '.token-revoke'),
                      message='the token did not show as revoked')
        self.assertNotIn('in force', self.row('pagebot').text)
        status, answer = self.call(token)
        self.assertEqual(status, 401, answer)
        self.screenshot('tokens-revoked')

    def test_markup_in_a_name_is_refused_as_text(self):
        self.login(ADMIN)
        self.open_tokens()
        before = self.panel.api('tokens')['tokens']
        for count, name in enumerate(('<img src=x id=injected>', 'a"b', 'name with space'), 1):
            self.make(name, 'viewer')
            self.wait_for(lambda: len(self.visible_text('#alerts .alert-danger')) == count,
                          message=f'{name!r} was not refused')
            self.assertIn('token name', self.last_alert())
            self.assertFalse(self.driver.find_element(By.ID, 'token-made').is_displayed())
        self.assertEqual(self.driver.find_elements(By.ID, 'injected'), [])
        self.assertEqual(self.panel.api('tokens')['tokens'], before, 'nothing was made')
        # What the admin typed stays in the field, as characters.
        self.assertEqual(self.driver.find_element(By.ID, 'token-name').get_attribute('value'),
                         'name with space')
        self.screenshot('tokens-refused')

    def test_narrow_page(self):
        self.driver.quit()
        self.driver = harness.make_driver(360, 740)
        self.login(ADMIN)
        self.open_tokens()
        self.make('phone.bot', 'viewer')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'token-made').is_displayed())
        self.wait_for(lambda: self.row('phone.bot'))
        # No sideways overflow, and every control (the copy button, each row's Revoke) in view.
        self.assertEqual(self.script(test_narrow.FIT), [])
        self.screenshot('tokens-narrow')


if __name__ == '__main__':
    harness.main()
