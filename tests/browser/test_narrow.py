"""Every page at 360 px wide (a phone): the page body does not overflow sideways and every
button, link-button and field can be reached without scrolling the page sideways."""

from selenium.webdriver.common.by import By

import harness
from harness import ADMIN

WIDTH, HEIGHT = 360, 740

# Problems of the page at this width: sideways overflow of the page, and controls that are
# shown but lie (partly) outside the window. Controls in a table that scrolls sideways must be
# inside the window too: the actions column stays at the table's right edge.
FIT = '''
    const width = document.documentElement.clientWidth;
    const problems = [];
    if (document.documentElement.scrollWidth > width)
      problems.push(`page is ${document.documentElement.scrollWidth} px wide`);
    if (document.body.scrollWidth > width)
      problems.push(`body is ${document.body.scrollWidth} px wide`);
    for (const node of document.querySelectorAll('button, a.btn, a.nav-link, select, input, textarea')) {
      if (node.getClientRects().length === 0) continue;
      const style = getComputedStyle(node);
      if (style.visibility === 'hidden') continue;
      const box = node.getBoundingClientRect();
      if (box.width === 0) continue;
      if (box.left < -0.5 || box.right > width + 0.5)
        problems.push(`${node.tagName} "${node.id || node.textContent.trim().slice(0, 30)}" ` +
                      `spans ${Math.round(box.left)}..${Math.round(box.right)}`);
    }
    return problems;'''

PAGES = [
    ('servers', '/', '.server-card'),
    ('server-main', '/server/main', '#players-body tr'),
    ('server-side', '/server/side', '#server-state .badge'),
    ('bans', '/bans', '#bans-body tr'),
    ('actions', '/actions', '#actions-body tr'),
    ('account', '/account', '#sessions-body tr'),
    ('users', '/users', '#users-body tr'),
]


class NarrowTest(harness.BrowserTest):

    def setUp(self):
        self.driver = harness.make_driver(WIDTH, HEIGHT)

    def assertFits(self, name):
        self.assertEqual(self.driver.execute_script('return window.innerWidth'), WIDTH)
        self.assertEqual(self.script(FIT), [], name)

    def test_every_page_fits_a_phone(self):
        player = self.join('Phone', '127.0.0.61')
        self.assertTrue(player.joined, player.status)
        self.assertIsNotNone(self.panel.api('bans', method='POST', body={
            'server': 'main', 'address': '198.51.100.0', 'reason': 'a range for the list',
            'minutes': 60}))
        self.login(ADMIN)
        for name, path, ready in PAGES:
            self.open(path)
            self.wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, ready),
                          message=f'{name} did not load')
            self.assertFits(name)
            self.screenshot('narrow-' + name)

        # The player's actions open in a dialog inside the window.
        self.open('/server/main')
        self.wait_for(lambda: self.player_row('Phone'))
        self.player_action('Phone', 'ban')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'player-submit').is_displayed())
        self.assertFits('server-main with the ban dialog open')
        self.screenshot('narrow-server-ban-dialog')
        self.driver.find_element(By.CSS_SELECTOR, '#player-modal .btn-close').click()
        self.wait_for(lambda: not self.driver.find_element(By.ID, 'player-modal').is_displayed())

        # The navigation folds into a menu that opens within the window.
        self.driver.find_element(By.CSS_SELECTOR, '.navbar-toggler').click()
        self.wait_for(lambda: self.driver.find_element(By.ID, 'logout').is_displayed())
        self.assertFits('server-main with the navigation open')
        self.screenshot('narrow-navigation')
        self.driver.find_element(By.ID, 'logout').click()
        self.wait_for(lambda: self.driver.current_url == self.panel.url('/login'))
        self.wait_for(lambda: self.driver.find_element(By.ID, 'login-form').is_displayed())
        self.assertFits('login')
        self.screenshot('narrow-login')

    def test_setup_page_fits_a_phone(self):
        empty = harness.Panel(users=())
        try:
            empty.start()
            self.driver.get(empty.url('/'))
            self.wait_for(lambda: self.driver.find_element(By.ID, 'setup-command').is_displayed())
            self.assertIn('user add NAME --role admin',
                          self.driver.find_element(By.ID, 'setup-command').text)
            self.assertFits('setup')
            self.screenshot('narrow-setup')
            self.driver.get(empty.url('/login'))
            self.wait_for(lambda: self.driver.find_element(By.ID, 'setup-command').is_displayed(),
                          message='a panel without users offered another page than the setup')
        finally:
            empty.stop()


if __name__ == '__main__':
    harness.main()
