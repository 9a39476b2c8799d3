"""The radar page: a server with admin plus and `Radar 1`, two players moving in circles (one on
foot, one driving vehicle 12 under a nick full of markup), markers that move, labels that are
text, the player list that centres the map, the page at a phone's width, and the API's radar
object with the operator's background picture."""

import os
import struct
import zlib

from selenium.webdriver.common.by import By

import harness
from harness import VIEWER

RUNNER = 'Runner'
DRIVER = '<b>Dr</b>&lt'  # 12 characters, the most a nick keeps

MARKERS = '''
    const found = {};
    for (const marker of document.querySelectorAll('#radar-map .radar-marker')) {
      const box = marker.getBoundingClientRect();
      found[marker.dataset.player] = [box.left + box.width / 2, box.top + box.height / 2];
    }
    return found;'''


def tiny_png(path):
    """A 2 x 2 grey PNG, written by hand."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
    rows = b''.join(b'\x00' + b'\x80' * 2 for _ in range(2))
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 2, 8, 0, 0, 0, 0))
                  + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


class RadarPanel(harness.Panel):
    """The harness's panel with admin plus on the managed server, `Radar 1` in its section, a
    picture for its map (3) and a file that is no picture for map 4."""

    def __init__(self, users):
        super().__init__(users)
        with open(os.path.join(self.root, 'main', 'zevserver.conf'), 'a') as out:
            out.write('AdminPlus 1\nAdminPlusPassword main-plus-secret\n')
        tiny_png(os.path.join(self.root, 'portland.png'))
        with open(os.path.join(self.root, 'not-a-picture.png'), 'w') as out:
            out.write('<svg></svg>\n')
        with open(self.conf) as source:
            text = source.read()
        text = text.replace('[server main]\n', '[server main]\nRadar 1\n')
        text = text.replace('\n[server main]', f'\nRadarImage 3 {self.root}/portland.png '
                            '-1500 -1200 1500 1200\n'
                            f'RadarImage 4 {self.root}/not-a-picture.png 0 0 10 10\n'
                            '\n[server main]', 1)
        with open(self.conf, 'w') as out:
            out.write(text)


class RadarTest(harness.BrowserTest):

    @classmethod
    def setUpClass(cls):
        cls.panel = RadarPanel(cls.users)
        try:
            cls.panel.start()
        except Exception:
            cls.panel.stop()
            raise
        cls.players = []

    def join_movers(self):
        if self.players:
            return
        runner = self.join(RUNNER, '127.0.0.61', options=['--move', '0,0,300'])
        driver = self.join(DRIVER, '127.0.0.62', options=['--move', '800,-400,200',
                                                          '--vehicle', '12'])
        self.assertTrue(runner.joined, runner.status)
        self.assertTrue(driver.joined, driver.status)

    def open_radar(self):
        self.join_movers()
        self.login(VIEWER)
        self.open('/server/main/radar')
        self.wait_for(lambda: len(self.script(MARKERS)) == 2, timeout=15,
                      message='two markers did not show')

    def label(self, nick):
        return self.script('''
            for (const label of document.querySelectorAll('#radar-map .radar-label')) {
              const nick = label.querySelector('.radar-nick');
              if (nick.textContent === arguments[0]) {
                return [nick.textContent, label.querySelector('.radar-vehicle').textContent,
                        label.querySelectorAll('*').length];
              }
            }
            return null;''', nick)

    def test_players_move_on_the_map_with_their_labels_as_text(self):
        self.open_radar()
        self.assertEqual(self.label(RUNNER), [RUNNER, '', 2])
        # The markup of the nick is characters: the label holds its two spans and nothing else.
        self.assertEqual(self.label(DRIVER), [DRIVER, 'driving 12', 2])
        self.assertIsNone(self.script("return document.querySelector('main b')"))

        before = self.script(MARKERS)

        # Polled: a loaded machine may take longer than a radar slice to move the markers.
        def all_moved():
            after = self.script(MARKERS)
            return all(abs(after[player][0] - place[0]) + abs(after[player][1] - place[1]) > 2
                       for player, place in before.items())
        self.wait_for(all_moved, timeout=20, message='a marker did not move')
        self.screenshot('radar')

        items = self.visible_text('#radar-players li .radar-centre')
        self.assertEqual(sorted(items), sorted([RUNNER, DRIVER]))
        where = self.script('''
            const item = [...document.querySelectorAll('#radar-players li')]
              .find((li) => li.querySelector('.radar-centre').textContent === arguments[0]);
            return item.querySelector('.radar-where').textContent;''', DRIVER)
        self.assertIn('driving 12', where)

        # A click on a name centres the map on that player.
        offset = self.script('''
            const item = [...document.querySelectorAll('#radar-players li')]
              .find((li) => li.querySelector('.radar-centre').textContent === arguments[0]);
            item.querySelector('.radar-centre').click();
            const map = document.getElementById('radar-map').getBoundingClientRect();
            const id = item.dataset.player;
            const marker = document.querySelector(`#radar-map .radar-marker[data-player="${id}"]`)
              .getBoundingClientRect();
            return [marker.left + marker.width / 2 - (map.left + map.width / 2),
                    marker.top + marker.height / 2 - (map.top + map.height / 2)];''', DRIVER)
        self.assertLess(abs(offset[0]) + abs(offset[1]), 4, offset)

    def test_the_page_fits_a_phone(self):
        self.driver.quit()
        self.driver = harness.make_driver(360, 740)
        self.open_radar()
        self.assertLessEqual(self.script('return document.documentElement.scrollWidth'), 360)
        self.screenshot('radar-360')

    def test_the_radar_object_and_the_background_picture(self):
        self.join_movers()
        self.login(VIEWER)
        servers = {s['name']: s for s in self.fetch('GET', 'servers')[1]['servers']}
        self.assertTrue(servers['main']['radar'])
        self.assertFalse(servers['side']['radar'])

        # A plain look opens the radar's connection; the positions follow.
        def radar():
            status, body = self.fetch('GET', 'servers/main/radar')
            return body if status == 200 and len(body['players']) == 2 else None
        body = self.wait_for(radar, timeout=15, interval=0.5)
        self.assertEqual(body['map'], 3)
        self.assertEqual(body['image'], {'url': '/api/v1/radar-images/3',
                                         'bounds': [[-1200, -1500], [1200, 1500]]})
        driver = next(p for p in body['players'] if p['nick'] == DRIVER)
        self.assertEqual((driver['vehicle'], driver['passenger']), (12, False))
        runner = next(p for p in body['players'] if p['nick'] == RUNNER)
        self.assertIsNone(runner['vehicle'])
        self.assertAlmostEqual((runner['x'] ** 2 + runner['y'] ** 2) ** 0.5, 300, delta=1)

        # The stream's radar events: at most four a second while both players move. Collected
        # until eight have come rather than for a fixed time, so a loaded machine only takes
        # longer; the pace is judged over the six gaps after the first event, whose delivery
        # jitter a single gap could not absorb.
        events = self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            const source = new EventSource('/api/v1/events?server=main&radar=1');
            const times = [];
            const finish = () => { source.close(); done(times); };
            source.addEventListener('radar', (event) => {
              times.push([performance.now(), JSON.parse(event.data).players.length]);
              if (times.length === 8) finish();
            });
            setTimeout(finish, 20000);''')
        self.assertEqual(len(events), 8, events)
        gaps = [later[0] - earlier[0] for earlier, later in zip(events[1:], events[2:])]
        self.assertGreater(sum(gaps), 6 * 200, gaps)
        self.assertGreater(min(gaps), 100, gaps)
        self.assertEqual(events[-1][1], 2)

        status, side = self.fetch('GET', 'servers/side/radar')
        self.assertEqual(status, 200)
        self.assertEqual(side['players'], [])
        self.assertIn('Radar 1', side['problem'])

        picture = self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            Promise.all(['/api/v1/radar-images/3', '/api/v1/radar-images/4'].map((url) =>
                fetch(url, {credentials: 'same-origin'}).then((r) => r.arrayBuffer().then((b) =>
                    [r.status, r.headers.get('Content-Type'), r.headers.get('Cache-Control'),
                     Array.from(new Uint8Array(b))]))))
              .then(done);''')
        self.assertEqual(picture[0][:2], [200, 'image/png'])
        self.assertIn('max-age=3600', picture[0][2])
        with open(os.path.join(self.panel.root, 'portland.png'), 'rb') as source:
            self.assertEqual(bytes(picture[0][3]), source.read())
        self.assertEqual(picture[1][0], 404, 'a file that is no PNG or JPEG is not served')


if __name__ == '__main__':
    harness.main()
