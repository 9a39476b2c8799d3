"""What a player types reaches the page as text: nicks and chat lines full of markup, script and
a terminal escape show literally in the players table, the activity feed and the console, and
nothing runs or gets into the page as an element."""

from selenium.webdriver.common.by import By

import harness
from harness import ADMIN

# Nicks are at most 12 characters, printable ASCII.
NICKS = ['<b>x</b>', '<img src=x>', '&lt;i&gt;', '"\'><i>q']
CHAT = '<img src=x onerror=alert(1)><script>alert(2)</script><b>bold</b> \x1b[31mred\x1b[0m &amp;'
# The server keeps printable characters only: the escape byte goes, its text stays.
CHAT_SHOWN = CHAT.replace('\x1b', '')

INJECTED = '''
    const inside = document.querySelectorAll('main img, main script, main b, main i, main svg');
    return [...inside].map((node) => node.outerHTML.slice(0, 80));'''


class EscapingTest(harness.BrowserTest):

    def test_markup_in_nicks_and_chat_is_shown_as_text(self):
        self.login(ADMIN)
        self.open('/server/main')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'server-state').text == 'running')
        for index, nick in enumerate(NICKS):
            chat = [CHAT] if index == 0 else []
            player = self.join(nick, f'127.0.0.{41 + index}', chat)
            self.assertTrue(player.joined, f'{nick}: {player.status}')
        for nick in NICKS:
            self.wait_for(lambda: self.player_row(nick), timeout=15,
                          message=f'{nick!r} is not in the players table as text')

        feed = self.driver.find_element(By.ID, 'activity')
        self.wait_for(lambda: CHAT_SHOWN in self.script('return arguments[0].textContent', feed),
                      message='the chat line is not in the feed as text')
        for nick in NICKS:
            self.assertIn(nick, self.script('return arguments[0].textContent', feed))

        console = self.driver.find_element(By.ID, 'console')
        self.wait_for(lambda: CHAT_SHOWN in self.script('return arguments[0].textContent',
                                                        console),
                      message='the chat line is not in the console as text')
        for nick in NICKS:
            self.assertIn(f"JOIN: '{nick}'", self.script('return arguments[0].textContent',
                                                         console))
        # No control character reaches the page to move a terminal's cursor or fake a line.
        self.assertFalse(self.script(
            r'return /[\u0000-\u0008\u000b-\u001f\u007f]/.test(document.body.textContent)'))

        # The console's search finds the line, still as text.
        search = self.driver.find_element(By.ID, 'console-search')
        search.send_keys('<script>')
        self.wait_for(lambda: all('<script>' in line.text for line in
                                  console.find_elements(By.CLASS_NAME, 'console-line'))
                      and console.find_elements(By.CLASS_NAME, 'console-line'),
                      message='the console search did not keep only the matching lines')

        self.assertEqual(self.script(INJECTED), [])
        self.assertIsNone(self.no_alert())
        self.screenshot('escaping-server')

        # The action dialog's title carries the nick as text too.
        self.player_action(NICKS[1], 'warn')
        title = self.wait_for(lambda: self.driver.find_element(By.ID, 'player-modal-title'))
        self.wait_for(lambda: NICKS[1] in title.text)
        self.assertEqual(self.script(
            "return document.querySelectorAll('.modal img, .modal b, .modal i').length"), 0)
        self.screenshot('escaping-dialog')


if __name__ == '__main__':
    harness.main()
