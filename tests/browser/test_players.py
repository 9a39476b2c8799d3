"""The player records' pages: the search, one player's page with its sessions, chat and notes,
and a server's incident export. Nicks, chat and notes full of markup show as text everywhere,
a viewer gets no note form, and the export's links download what the preview shows."""

import csv
import io
import json
import time
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By

import harness
from harness import ADMIN, MODERATOR, VIEWER

# Nicks are at most 12 printable characters; each of these would be an element if parsed.
LEAVER = '<img src=x>'
STAYER = '<script>x'
QUOTER = '"><b>q</b>&'
CHAT = '<img src=x onerror=alert(1)><b>look</b> & see'
NOTE = '<img src=x onerror=alert(3)><script>alert(4)</script>\n<b>second line</b>'

INJECTED = '''
    const inside = document.querySelectorAll(
        'main img, main script, main b, main svg, main iframe, .alerts img, .alerts b');
    return [...inside].map((node) => node.outerHTML.slice(0, 80));'''


class PlayersTest(harness.BrowserTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.bring_players()
        except Exception:
            # unittest skips tearDownClass when setUpClass fails.
            cls.tearDownClass()
            raise

    @classmethod
    def bring_players(cls):
        panel = cls.panel
        leaver = harness.Player(panel.main_port, LEAVER, '127.0.0.61', [CHAT])
        cls.players.append(leaver)
        stayer = harness.Player(panel.main_port, STAYER, '127.0.0.62')
        cls.players.append(stayer)
        quoter = harness.Player(panel.side_port, QUOTER, '127.0.0.61')
        cls.players.append(quoter)
        for player in (leaver, stayer, quoter):
            if not player.joined:
                raise RuntimeError(f'a player did not join: {player.status}')
        if not leaver.wait_for_line('chat ', 10):
            raise RuntimeError('the chat line was not sent')
        # The line must reach the panel before the player goes.
        harness.wait_until(lambda: any(
            CHAT in event.get('text', '') for event in
            (panel.api('servers/main/activity?after=0') or {}).get('events', [])), 10)
        leaver.stop()

        def recorded():
            found = {}
            for nick in (LEAVER, STAYER, QUOTER):
                answer = panel.api('players?q=' + urllib.parse.quote(nick)) or {}
                match = [p for p in answer.get('players', []) if p['nick'] == nick]
                if not match:
                    return None
                found[nick] = match[0]
            # The leaver's session is closed and the others are online.
            if found[LEAVER]['online'] or not found[STAYER]['online']:
                return None
            return found
        cls.records = harness.wait_until(recorded, 20, 0.3)
        if not cls.records:
            raise RuntimeError('the players were not recorded:\n' + panel.log())

    def no_markup_in_page(self):
        self.assertEqual(self.script(INJECTED), [])
        self.assertIsNone(self.no_alert())

    def test_search_as_you_type_links_and_keeps_the_query(self):
        self.login(ADMIN)
        self.open('/players')
        search = self.wait_for(lambda: self.driver.find_element(By.ID, 'players-q'))
        # With no query the page lists the players seen last.
        self.wait_for(lambda: self.nick_link('#players-body', LEAVER))
        search.send_keys('<scr')
        # No submit: the search runs by itself after a pause, and the query goes in the address.
        self.wait_for(lambda: '?q=%3Cscr' in self.driver.current_url and
                      self.nick_link('#players-body', LEAVER) is None,
                      message='typing did not search')
        row = self.nick_link('#players-body', STAYER)
        self.assertIsNotNone(row, 'typing did not find the player')
        online = self.script('return arguments[0].closest("tr").querySelector(".online-badge")',
                             row)
        self.assertEqual(online.get_attribute('pathname'), '/server/main')

        # An address finds both players seen at it, on either server; a linked query
        # fills the box and runs at once.
        self.open('/players?q=127.0.0.61')
        self.wait_for(lambda: self.nick_link('#players-body', LEAVER) and
                      self.nick_link('#players-body', QUOTER),
                      message='the address search did not find both players')
        self.assertEqual(self.driver.find_element(By.ID, 'players-q').get_attribute('value'),
                         '127.0.0.61')
        self.no_markup_in_page()
        self.screenshot('players')

        self.nick_link('#players-body', LEAVER).click()
        self.wait_for(lambda: self.driver.current_url.endswith(
            f'/player/{self.records[LEAVER]["id"]}'))
        self.wait_for(lambda: self.driver.find_element(By.ID, 'player-nick').text == LEAVER)

        self.open('/players')
        search = self.wait_for(lambda: self.driver.find_element(By.ID, 'players-q'))
        search.send_keys('no such player here')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'players-empty').is_displayed(),
                      message='an empty result did not say so')

    def test_player_page_shows_sessions_chat_addresses_and_notes_as_text(self):
        self.login(MODERATOR)
        leaver = self.records[LEAVER]
        self.open(f'/player/{leaver["id"]}')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'player-nick').text == LEAVER)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#player-online a'), [])

        session = self.wait_for(lambda: self.driver.find_element(
            By.CSS_SELECTOR, '#sessions-body tr'))
        cells = [cell.text for cell in session.find_elements(By.TAG_NAME, 'td')]
        self.assertEqual(cells[0], 'main')
        self.assertEqual(cells[1], '127.0.0.61')
        self.assertEqual(cells[4], 'quit')
        self.assertNotEqual(cells[3], 'online')
        self.assertEqual(self.driver.find_element(By.ID, 'total-sessions').text, '1')

        activity = self.script('return document.getElementById("player-activity").textContent')
        self.assertIn(CHAT, activity)

        # The address is shared with the other server's player, who is linked from it.
        other = self.nick_link('#player-addresses', QUOTER)
        self.assertIsNotNone(other, 'the other nick at the address is not linked')
        self.assertEqual(other.get_attribute('pathname'), f'/player/{self.records[QUOTER]["id"]}')

        self.driver.find_element(By.ID, 'note-text').send_keys(NOTE)
        self.driver.find_element(By.ID, 'note-submit').click()
        shown = NOTE.strip()
        self.wait_for(lambda: self.note_texts() == [shown], message='the note was not added')
        self.driver.refresh()
        self.wait_for(lambda: self.note_texts() == [shown], message='the note did not stay')
        author = self.driver.find_element(By.CSS_SELECTOR, '#player-notes li div').text
        self.assertTrue(author.startswith('mod '), author)
        self.no_markup_in_page()
        self.screenshot('player')

        # The staying player: an online badge to the server page and an open session.
        self.open(f'/player/{self.records[STAYER]["id"]}')
        badge = self.wait_for(lambda: self.driver.find_element(By.CSS_SELECTOR,
                                                               '#player-online a'))
        self.assertEqual(badge.get_attribute('pathname'), '/server/main')
        self.wait_for(lambda: self.driver.find_element(
            By.CSS_SELECTOR, '#sessions-body tr td:nth-child(4)').text == 'online')
        self.no_markup_in_page()

    def test_player_page_fits_a_phone(self):
        self.driver.quit()
        self.driver = harness.make_driver(360, 780)
        self.login(ADMIN)
        self.open(f'/player/{self.records[LEAVER]["id"]}')
        self.wait_for(lambda: self.driver.find_element(By.CSS_SELECTOR, '#sessions-body tr'))
        # Only the tables scroll sideways; the page itself does not.
        self.assertLessEqual(self.script('return document.documentElement.scrollWidth'), 360)
        self.screenshot('player-360')

    def test_viewer_reads_notes_but_cannot_add_one(self):
        self.panel.api(f'players/{self.records[STAYER]["id"]}/notes', user=MODERATOR,
                       method='POST', body={'text': 'watch this one'})
        self.login(VIEWER)
        self.open(f'/player/{self.records[STAYER]["id"]}')
        self.wait_for(lambda: 'watch this one' in self.note_texts())
        self.assertFalse(self.driver.find_element(By.ID, 'note-form').is_displayed())
        status, _ = self.fetch('POST', f'players/{self.records[STAYER]["id"]}/notes',
                               {'text': 'a viewer note'})
        self.assertEqual(status, 403)

    def test_incident_preview_and_downloads(self):
        said = self.panel.api('servers/main/chat', method='POST', body={'text': '<b>hello</b>'})
        self.assertTrue(said and said.get('ok'), said)
        self.login(ADMIN)
        self.open('/server/main/incident')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'incident-from')
                      .get_attribute('value'))
        # The default window is the last hour in local time.
        window = self.script('''
            const seconds = (id) => new Date(document.getElementById(id).value).getTime() / 1000;
            return [seconds('incident-from'), seconds('incident-to')];''')
        self.assertEqual(window[1] - window[0], 3600)
        self.assertLessEqual(abs(window[1] - time.time()), 120)

        preview = self.wait_for(lambda: CHAT in self.script(
            'return document.getElementById("incident-body").textContent') and
            self.driver.find_element(By.ID, 'incident-body'),
            message='the chat line is not in the preview')
        sources = set(self.visible_text('#incident-body tr td:nth-child(2)'))
        self.assertIn('activity', sources)
        self.assertIn('console', sources)
        self.assertIn('action', sources)
        self.assertGreater(len(preview.find_elements(By.TAG_NAME, 'tr')), 2)
        self.no_markup_in_page()
        self.screenshot('incident')

        cookies = '; '.join(f'{c["name"]}={c["value"]}' for c in self.driver.get_cookies())
        downloads = {}
        for kind in ('csv', 'json'):
            href = self.driver.find_element(By.ID, f'incident-{kind}').get_attribute('href')
            query = urllib.parse.parse_qs(urllib.parse.urlparse(href).query)
            self.assertEqual(query['format'], [kind])
            self.assertEqual(query['download'], ['1'])
            self.assertEqual([int(query['from'][0]), int(query['to'][0])], window)
            request = urllib.request.Request(href, headers={'Cookie': cookies})
            with urllib.request.urlopen(request, timeout=10) as response:
                self.assertIn('attachment', response.headers.get('Content-Disposition', ''))
                downloads[kind] = response.read().decode()

        rows = list(csv.reader(io.StringIO(downloads['csv'])))
        self.assertEqual(rows[0], ['at', 'time', 'source', 'kind', 'user', 'target', 'text',
                                   'result'])
        self.assertTrue(any(CHAT in row[6] for row in rows[1:]), 'the chat line is not in the CSV')
        events = json.loads(downloads['json'])['events']
        self.assertTrue(any(CHAT in event.get('text', '') for event in events))

        # A window the panel refuses is not asked for: the page says why and offers no link.
        self.script('''
            document.getElementById('incident-to').value =
                document.getElementById('incident-from').value;''')
        self.driver.find_element(By.CSS_SELECTOR, '#incident-form button[type=submit]').click()
        self.wait_for(lambda: 'after' in self.driver.find_element(By.ID, 'incident-summary').text)
        self.assertIsNone(self.driver.find_element(By.ID, 'incident-csv').get_attribute('href'))

    # ---- helpers ----
    def nick_link(self, container, nick):
        return self.script('''
            for (const link of document.querySelectorAll(arguments[0] + ' a.player-link')) {
              if (link.textContent === arguments[1]) return link;
            }
            return null;''', container, nick)

    def note_texts(self):
        return self.script('''return [...document.querySelectorAll('#player-notes .note-text')]
                                  .map((node) => node.textContent);''')


if __name__ == '__main__':
    harness.main()
