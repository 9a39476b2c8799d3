"""What the browser tests share: a panel with one managed and one attached server in a temporary
folder, game players from zevtestplayer, and headless Chromium driven through WebDriver.

Each test file is run by ctest as
    python3 test_x.py --zevserver PATH --zevpanel PATH --zevtestplayer PATH
                      --web-root DIR --screenshots DIR
and stops everything it started with SIGTERM and a deadline (SIGKILL after it).
"""

import argparse
import base64
import json
import os
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ARGS = None

ADMIN = ('admin', 'admin-password-1', 'admin')
MODERATOR = ('mod', 'moderator-password-1', 'moderator')
VIEWER = ('view', 'viewer-password-1', 'viewer')


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ('zevserver', 'zevpanel', 'zevtestplayer', 'web-root', 'screenshots'):
        parser.add_argument('--' + name, required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.screenshots, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def free_port(kind):
    """A loopback port that nothing holds right now (UDP ports checked on every interface, as the
    game server binds them). Drawn below Linux's ephemeral range (32768 and up), so that no
    socket bound to port 0 elsewhere on the machine takes it before the program binds it."""
    while True:
        port = random.randrange(10000, 32000)
        if port in _HANDED_OUT:
            continue
        probe = socket.socket(socket.AF_INET, kind)
        try:
            probe.bind(('' if kind == socket.SOCK_DGRAM else '127.0.0.1', port))
        except OSError:
            continue
        finally:
            probe.close()
        _HANDED_OUT.add(port)
        return port


_HANDED_OUT = set()


def wait_until(condition, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def stop_process(process, deadline=10):
    """SIGTERM, then SIGKILL when it has not ended by the deadline. True when it ended by itself."""
    if process is None or process.poll() is not None:
        return True
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=deadline)
        return True
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False


class Player:
    """One zevtestplayer: `status` is its first line ("joined 3", "refused banned")."""

    def __init__(self, port, nick, address, chat=(), options=()):
        command = [ARGS.zevtestplayer, '--port', str(port), '--nick', nick,
                   '--address-base', address] + list(options)
        for line in chat:
            command += ['--chat', line]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buffer = b''
        self.status = self.read_line(10) or 'no answer'

    def read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b'\n' not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b'\n', 1)
        return line.decode(errors='replace')

    def wait_for_line(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.read_line(deadline - time.monotonic())
            if line is None:
                return None
            if line.startswith(prefix):
                return line
        return None

    @property
    def joined(self):
        return self.status.startswith('joined ')

    @property
    def id(self):
        return int(self.status.split()[1]) if self.joined else None

    def stop(self):
        stop_process(self.process, 5)
        self.process.stdout.close()
        self.process.stderr.close()


def server_config(name, game_port, admin_port, admin_password):
    return '\n'.join([
        f'ServerName "{name}"',
        f'ServerPort {game_port}',
        'GameMap 3',
        'MaxPlayers 32',
        'GameHour 12',
        'GameMins 0',
        'BannedFile banned.txt',
        'LogFile server.log',
        'AdminServer 1',
        f'AdminPort {admin_port}',
        f'AdminPassword {admin_password}',
        '',
    ])


class Panel:
    """zevpanel over a temporary folder: [server main] managed, [server side] attached to a
    zevserver that the harness runs itself."""

    def __init__(self, users=(ADMIN, MODERATOR, VIEWER)):
        self.folder = tempfile.TemporaryDirectory(prefix='zevpanel-browser-')
        self.root = self.folder.name
        self.side_server = None
        self.process = None
        self.port = free_port(socket.SOCK_STREAM)
        self.main_port = free_port(socket.SOCK_DGRAM)
        self.side_port = free_port(socket.SOCK_DGRAM)
        for name, game_port in (('main', self.main_port), ('side', self.side_port)):
            folder = os.path.join(self.root, name)
            os.makedirs(folder)
            with open(os.path.join(folder, 'zevserver.conf'), 'w') as out:
                out.write(server_config(f'Browser test {name}', game_port,
                                        free_port(socket.SOCK_DGRAM), f'{name}-admin-secret'))
            open(os.path.join(folder, 'banned.txt'), 'w').close()
        self.conf = os.path.join(self.root, 'zevpanel.conf')
        with open(self.conf, 'w') as out:
            out.write('\n'.join([
                f'Listen 127.0.0.1:{self.port}',
                f'DataDir {self.root}/data',
                f'WebRoot {ARGS.web_root}',
                '',
                '[server main]',
                'Mode manage',
                f'Dir {self.root}/main',
                f'Binary {ARGS.zevserver}',
                '',
                '[server side]',
                'Mode attach',
                f'Dir {self.root}/side',
                '',
            ]))
        os.makedirs(os.path.join(self.root, 'data'))
        self.users = list(users)

    def start(self):
        side = os.path.join(self.root, 'side')
        self.side_console = open(os.path.join(side, 'console.txt'), 'wb')
        self.side_server = subprocess.Popen([ARGS.zevserver], cwd=side, stdout=self.side_console,
                                            stderr=subprocess.STDOUT)
        for name, password, role in self.users:
            added = subprocess.run([ARGS.zevpanel, '-c', self.conf, 'user', 'add', name,
                                    '--role', role], input=(password + '\n').encode(),
                                   capture_output=True, timeout=30)
            if added.returncode != 0:
                raise RuntimeError(f'user add {name} failed: {added.stdout!r} {added.stderr!r}')
        self.panel_log = open(os.path.join(self.root, 'zevpanel.txt'), 'wb')
        self.process = subprocess.Popen([ARGS.zevpanel, '-c', self.conf], stdout=self.panel_log,
                                        stderr=subprocess.STDOUT)
        if not wait_until(self.answers, 20, 0.2):
            raise RuntimeError('zevpanel did not answer:\n' + self.log())
        ready = wait_until(lambda: self.server_state('main') == 'running' and
                           self.server_state('side') == 'running', 20, 0.3) if self.users else True
        if not ready:
            raise RuntimeError('the servers did not come up:\n' + self.log())
        return self

    def answers(self):
        if self.process.poll() is not None:
            raise RuntimeError('zevpanel exited:\n' + self.log())
        try:
            with urllib.request.urlopen(self.url('/login'), timeout=2) as response:
                return response.status == 200
        except (urllib.error.URLError, OSError):
            return False

    def server_state(self, name):
        """The state the panel gives a server, asked with an admin session of its own."""
        answer = self.api('servers', user=ADMIN)
        for summary in (answer or {}).get('servers', []):
            if summary.get('name') == name:
                return summary.get('state')
        return None

    def api(self, path, user=ADMIN, method='GET', body=None):
        """One API call outside the browser, logged in as `user`; the JSON answer or None."""
        if not hasattr(self, 'cookies'):
            self.cookies = {}
        name, password, _ = user
        if name not in self.cookies:
            request = urllib.request.Request(
                self.url('/api/v1/login'), method='POST',
                data=json.dumps({'user': name, 'password': password}).encode(),
                headers={'Content-Type': 'application/json'})
            try:
                with urllib.request.urlopen(request, timeout=5) as response:
                    cookie = response.headers.get('Set-Cookie', '').split(';')[0]
                    csrf = json.loads(response.read()).get('csrf', '')
            except (urllib.error.URLError, OSError, ValueError):
                return None
            self.cookies[name] = (cookie, csrf)
        cookie, csrf = self.cookies[name]
        headers = {'Cookie': cookie, 'X-CSRF-Token': csrf}
        data = None
        if method != 'GET':
            headers['Content-Type'] = 'application/json'
            data = json.dumps(body or {}).encode()
        request = urllib.request.Request(self.url('/api/v1/' + path), method=method, data=data,
                                         headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return json.loads(response.read())
        except (urllib.error.URLError, OSError, ValueError):
            return None

    def url(self, path):
        return f'http://127.0.0.1:{self.port}{path}'

    def log(self):
        path = os.path.join(self.root, 'zevpanel.txt')
        return open(path, errors='replace').read() if os.path.exists(path) else ''

    def main_server_pids(self):
        """zevserver processes running in the managed server's folder (the panel's children)."""
        folder = os.path.join(self.root, 'main')
        pids = []
        for entry in os.listdir('/proc'):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f'/proc/{entry}/cwd') == folder:
                    pids.append(int(entry))
            except OSError:
                continue
        return pids

    def stop(self):
        if self.process is not None:
            ended = stop_process(self.process, 15)
            self.panel_log.close()
            if not ended:
                for pid in self.main_server_pids():
                    os.kill(pid, signal.SIGKILL)
        if self.side_server is not None:
            stop_process(self.side_server, 10)
            self.side_console.close()
        self.folder.cleanup()


def make_driver(width=1280, height=900):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    # Reduced motion: no smooth scrolling or fading dialogs for a click to land in the middle of.
    for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu',
                     f'--window-size={width},{height}', '--hide-scrollbars',
                     '--force-device-scale-factor=1', '--force-prefers-reduced-motion'):
        options.add_argument(argument)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    # The page itself gets exactly this size (the window's frame would take some of it), and a
    # narrow one is a phone's.
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': width < 600})
    return driver


class BrowserTest(unittest.TestCase):
    """A panel for the whole file, a fresh browser for each test."""

    panel = None
    users = (ADMIN, MODERATOR, VIEWER)

    @classmethod
    def setUpClass(cls):
        cls.panel = Panel(cls.users)
        try:
            cls.panel.start()
        except Exception:
            cls.panel.stop()
            raise
        cls.players = []

    @classmethod
    def tearDownClass(cls):
        for player in cls.players:
            player.stop()
        cls.panel.stop()

    def setUp(self):
        self.driver = make_driver()
        self.console_messages = []

    def tearDown(self):
        problems = self.page_problems()
        self.driver.quit()
        self.assertEqual(problems, [], 'the browser reported problems')

    # ---- players ----
    def join(self, nick, address, chat=(), port=None, options=()):
        player = Player(port or self.panel.main_port, nick, address, chat, options)
        self.players.append(player)
        return player

    # ---- browser ----
    def open(self, path):
        self.driver.get(self.panel.url(path))

    def login(self, user, expect_success=True):
        name, password, _ = user
        self.open('/login')
        self.wait_for(lambda: self.driver.find_element(By.ID, 'login-user'))
        self.driver.find_element(By.ID, 'login-user').send_keys(name)
        self.driver.find_element(By.ID, 'login-password').send_keys(password)
        self.driver.find_element(By.ID, 'login-submit').click()
        if expect_success:
            self.wait_for(lambda: self.driver.current_url.rstrip('/') == self.panel.url(''),
                          message='login did not lead to the servers page')
            self.wait_for(lambda: self.driver.find_elements(By.ID, 'nav-user'))

    def wait_for(self, condition, timeout=10, message='condition not met', interval=0.1):
        def attempt():
            try:
                return condition()
            except Exception:  # elements that went stale or are not there yet
                return None
        value = wait_until(attempt, timeout, interval)
        if not value:
            self.fail(f'{message} within {timeout} s (at {self.driver.current_url})')
        return value

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def fetch(self, method, path, body=None):
        """A request made by hand from the page, with the session's CSRF token: [status, json]."""
        return self.driver.execute_async_script('''
            const [method, path, body, done] = arguments;
            fetch('/api/v1/me', {credentials: 'same-origin'})
              .then((r) => r.json())
              .then((me) => fetch('/api/v1/' + path, {
                  method, credentials: 'same-origin',
                  headers: {'Content-Type': 'application/json', 'X-CSRF-Token': me.csrf},
                  body: method === 'GET' ? undefined : JSON.stringify(body || {})}))
              .then(async (r) => done([r.status, await r.json().catch(() => null)]))
              .catch((e) => done([0, String(e)]));''', method, path, body)

    def screenshot(self, name):
        """The whole page, as tall as it is, into the screenshots folder."""
        width = self.script('return document.documentElement.clientWidth')
        height = min(self.script('return Math.max(document.documentElement.scrollHeight, '
                                 'window.innerHeight)'), 6000)
        shot = self.driver.execute_cdp_cmd('Page.captureScreenshot', {
            'format': 'png', 'captureBeyondViewport': True,
            'clip': {'x': 0, 'y': 0, 'width': width, 'height': height, 'scale': 1}})
        path = os.path.join(ARGS.screenshots, name + '.png')
        with open(path, 'wb') as out:
            out.write(base64.b64decode(shot['data']))
        return path

    def no_alert(self):
        try:
            alert = self.driver.switch_to.alert
            text = alert.text
            alert.dismiss()
            return f'an alert opened: {text!r}'
        except NoAlertPresentException:
            return None

    def page_problems(self):
        """Script errors and refusals by the Content-Security-Policy that the browser logged; a
        refused request to the panel (an answer of 4xx) is the test's business, not a problem."""
        problems = []
        alert = self.no_alert()
        if alert:
            problems.append(alert)
        for entry in self.driver.get_log('browser'):
            message = entry.get('message', '')
            if entry.get('level') != 'SEVERE' and 'Content Security Policy' not in message:
                continue
            if 'Failed to load resource' in message or 'favicon.ico' in message:
                continue
            problems.append(message)
        return problems

    def visible_text(self, css):
        return [node.text for node in self.driver.find_elements(By.CSS_SELECTOR, css)]

    def player_row(self, nick):
        """The row of the players table whose nick cell holds exactly `nick`, or None."""
        return self.script('''
            for (const row of document.querySelectorAll('#players-body tr')) {
              const cell = row.querySelector('.player-nick');
              if (cell && cell.textContent === arguments[0]) return row;
            }
            return null;''', nick)

    def player_action(self, nick, action):
        """Opens the player's dialog from its row and picks `action` in it."""
        self.player_row(nick).find_element(By.CSS_SELECTOR, '.player-actions').click()
        choice = f'#player-modal [data-action="{action}"]'
        self.wait_for(lambda: self.driver.find_element(By.CSS_SELECTOR, choice).is_displayed(),
                      message=f'the dialog did not offer {action}')
        # The dialog fades in; a click during the fade can miss.
        self.wait_for(lambda: 'show' in self.driver.find_element(By.ID, 'player-modal')
                      .get_attribute('class') and self.script(
                          "return getComputedStyle(document.getElementById('player-modal'))"
                          ".opacity === '1'"))
        self.driver.find_element(By.CSS_SELECTOR, choice).click()
