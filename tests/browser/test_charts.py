"""A server's charts: drawn by Chart.js under the panel's Content-Security-Policy, hour, day and
week in turn, the server's name full of markup shown as text, and the page at 360 px. A week of
samples is written into the panel's database before it starts, so the charts have a shape: a
daily curve, an outage of three hours two days ago, and one of twenty minutes half an hour ago.
"""

import math
import os
import sqlite3
import subprocess
import time

from selenium.webdriver.common.by import By

import harness
from harness import VIEWER

SERVER_NAME = '<b>Bold</b> <img src=x> & co'
MAX_PLAYERS = 32

INJECTED = '''
    const inside = document.querySelectorAll('main img, main script, main b, main i');
    return [...inside].map((node) => node.outerHTML.slice(0, 80));'''


def players_at(at):
    """A day's curve: few players in the morning, most in the evening."""
    hour = (at % 86400) / 3600
    return max(0.0, 12 + 11 * math.sin((hour - 13) / 24 * 2 * math.pi))


def outage(at, now):
    return now - 2 * 86400 - 3 * 3600 <= at < now - 2 * 86400 or now - 50 * 60 <= at < now - 30 * 60


def sample_rows(now):
    """Rows as the panel keeps them: 10-minute ones past a day, 1-minute ones in the last day."""
    rows = []
    day_ago = now - 86400
    start = (now - 8 * 86400) // 600 * 600
    for at in range(start, day_ago // 600 * 600, 600):
        if not outage(at, now):
            average = players_at(at)
            rows.append(('main', at, 600, average, math.ceil(average + 2), average * 10))
    for at in range(day_ago // 600 * 600, now // 60 * 60 - 60, 60):
        if not outage(at, now):
            average = round(players_at(at))
            rows.append(('main', at, 60, average, average, average))
    result = []
    for server, at, span, average, most, pings in rows:
        share = [0.35, 0.3, 0.15, 0.1, 0.06, 0.04]
        result.append((server, at, span, average, most, *[round(pings * s) for s in share]))
    return result


class ChartsTest(harness.BrowserTest):

    @classmethod
    def setUpClass(cls):
        cls.panel = harness.Panel(cls.users)
        try:
            main = os.path.join(cls.panel.root, 'main', 'zevserver.conf')
            with open(main) as conf:
                text = conf.read().replace('ServerName "Browser test main"',
                                           f'ServerName "{SERVER_NAME}"')
            with open(main, 'w') as conf:
                conf.write(text)
            # The panel's own command makes the database and its tables.
            subprocess.run([harness.ARGS.zevpanel, '-c', cls.panel.conf, 'token', 'list'],
                           check=True, capture_output=True, timeout=30)
            database = sqlite3.connect(os.path.join(cls.panel.root, 'data', 'panel.db'))
            with database:
                database.executemany(
                    'INSERT INTO samples(server, at, span, players_avg, players_max, p50, p100, '
                    'p150, p200, p300, pmore) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
                    sample_rows(int(time.time())))
            database.close()
            cls.panel.start()
        except Exception:
            cls.panel.stop()
            raise
        cls.players = []

    def chart_data(self, canvas):
        return self.script('''
            const chart = Chart.getChart(document.getElementById(arguments[0]));
            if (!chart) return null;
            return {labels: chart.data.labels.length, top: chart.options.scales.y.max,
                    sets: chart.data.datasets.map((set) => set.data)};''', canvas)

    def drawn(self, canvas):
        """Whether the canvas holds a drawing (a few hundred coloured pixels at least)."""
        return self.script('''
            const canvas = document.getElementById(arguments[0]);
            const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width,
                                                                 canvas.height).data;
            let painted = 0;
            for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) painted++;
            return painted > 500;''', canvas)

    def open_charts(self, server='main'):
        self.login(VIEWER)
        self.open(f'/server/{server}/charts')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'charts-title').text ==
                      f'{server}: charts')

    def show_range(self, name, points):
        self.driver.find_element(By.CSS_SELECTOR, f'[data-range="{name}"]').click()
        self.wait_for(lambda: (self.chart_data('players-chart') or {}).get('labels') == points,
                      message=f'the {name} chart did not get its {points} points')
        button = self.driver.find_element(By.CSS_SELECTOR, f'[data-range="{name}"]')
        self.assertEqual(button.get_attribute('aria-pressed'), 'true')

    def test_charts_draw_every_range_with_gaps(self):
        self.open_charts()
        title = self.wait_for(lambda: self.driver.find_element(By.ID, 'charts-server-title'))
        self.wait_for(lambda: title.text == SERVER_NAME, message='the server name is not text')
        self.assertEqual(self.script(INJECTED), [])
        self.assertTrue(self.script('return typeof Chart === "function"'))
        for canvas in ('players-chart', 'pings-chart'):
            self.wait_for(lambda: self.chart_data(canvas), message=f'no chart on {canvas}')
            self.wait_for(lambda: self.drawn(canvas), message=f'nothing drawn on {canvas}')

        # Hour: per minute, with the outage of twenty minutes as a gap, not as zero.
        self.show_range('hour', 60)
        hour = self.chart_data('players-chart')
        self.assertEqual(hour['top'], MAX_PLAYERS)
        average = hour['sets'][0]
        self.assertGreaterEqual(average.count(None), 19)
        self.assertGreater(sum(value is not None for value in average), 30)
        self.assertFalse(self.driver.find_element(By.ID, 'charts-empty').is_displayed())
        self.screenshot('charts-hour')

        self.show_range('day', 144)
        day = self.chart_data('players-chart')
        self.assertTrue(any(value is None for value in day['sets'][0][-6:-2]))
        self.assertGreater(sum(value is not None for value in day['sets'][0]), 120)
        self.screenshot('charts-day')

        self.show_range('week', 168)
        week = self.chart_data('players-chart')
        known = [value for value in week['sets'][0] if value is not None]
        self.assertGreater(max(known) - min(known), 10, 'the week keeps its daily curve')
        self.assertGreaterEqual(week['sets'][0].count(None), 2, 'the outage two days ago')
        pings = self.chart_data('pings-chart')
        self.assertEqual(len(pings['sets'][0]), 6)
        self.assertGreater(pings['sets'][0][0], pings['sets'][0][5])
        self.screenshot('charts-week')

        # The range survives a reload.
        self.driver.refresh()
        self.wait_for(lambda: (self.chart_data('players-chart') or {}).get('labels') == 168)

    def test_a_server_without_samples_says_so(self):
        # The side server gets its first sample a minute after the panel found it, which may
        # fall before or after the page's own request: the note is judged by what it drew.
        self.open_charts('side')
        note = self.driver.find_element(By.ID, 'charts-empty')

        def agrees():
            data = self.chart_data('players-chart')
            if not data or not data['labels']:
                return False
            return note.is_displayed() != any(value is not None for value in data['sets'][0])
        self.wait_for(agrees, message='the note does not match whether there are samples')

    def test_narrow_screen(self):
        self.driver.quit()
        # Tall enough for the whole page: a screenshot of more than the window resizes it, and
        # the charts redraw after the picture is taken.
        self.driver = harness.make_driver(360, 1000)
        self.open_charts()
        self.wait_for(lambda: self.chart_data('players-chart'))
        self.show_range('day', 144)
        self.assertLessEqual(self.script('return document.documentElement.scrollWidth'), 360)
        box = self.driver.find_element(By.ID, 'players-chart').size
        self.assertGreater(box['width'], 250)
        for canvas in ('players-chart', 'pings-chart'):
            self.wait_for(lambda: self.drawn(canvas), message=f'nothing drawn on {canvas}')
        self.screenshot('charts-narrow')


if __name__ == '__main__':
    harness.main()
