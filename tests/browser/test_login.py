"""The login page: pages need a session, a wrong password is told plainly, logging out ends the
session, and repeated failures lock the login with a message that says for how long."""

from selenium.webdriver.common.by import By

import harness
from harness import ADMIN, MODERATOR


class LoginTest(harness.BrowserTest):

    def error_shown(self):
        box = self.driver.find_element(By.ID, 'login-error')
        return box if box.is_displayed() and box.text else None

    def try_password(self, name, password):
        self.driver.find_element(By.ID, 'login-user').clear()
        self.driver.find_element(By.ID, 'login-user').send_keys(name)
        self.driver.find_element(By.ID, 'login-password').send_keys(password)
        self.script('''const box = document.getElementById("login-error");
                       box.classList.add("d-none"); box.textContent = "";''')
        self.driver.find_element(By.ID, 'login-submit').click()
        return self.wait_for(self.error_shown, message='no error was shown')

    def test_login_wrong_password_logout_and_lockout(self):
        self.open('/server/main')
        self.wait_for(lambda: self.driver.current_url == self.panel.url('/login'),
                      message='a page without a session did not lead to the login')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'login-form').is_displayed())
        self.screenshot('login')

        box = self.try_password(ADMIN[0], 'not the password')
        self.assertEqual(box.get_attribute('data-status'), '401')
        self.assertEqual(self.driver.current_url, self.panel.url('/login'))
        self.screenshot('login-wrong-password')

        self.login(ADMIN)
        self.assertEqual(self.driver.find_element(By.ID, 'nav-user').text, ADMIN[0])
        self.driver.find_element(By.ID, 'logout').click()
        self.wait_for(lambda: self.driver.current_url == self.panel.url('/login'))
        self.open('/bans')
        self.wait_for(lambda: self.driver.current_url == self.panel.url('/login'),
                      message='the session outlived the logout')

        # Failures for one user until the panel locks it; then even the right password waits.
        first = None
        for attempt in range(30):
            box = self.try_password(MODERATOR[0], f'wrong {attempt}')
            first = first or box.text
            if box.get_attribute('data-status') == '429':
                break
        self.assertEqual(box.get_attribute('data-status'), '429',
                         f'no lockout after {attempt + 1} failures: {box.text}')
        locked = box.text
        self.assertNotEqual(locked, first)
        self.screenshot('login-locked')
        box = self.try_password(MODERATOR[0], MODERATOR[1])
        self.assertEqual(box.get_attribute('data-status'), '429', box.text)


if __name__ == '__main__':
    harness.main()
