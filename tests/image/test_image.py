"""The container image: built by scripts/image, its configuration checked, then run the way a
container runtime runs it, without a runtime: unpacked with umoci, its entry point started as
the image's user in its working folder, with its environment plus per-server settings, in
private PID, mount, IPC and UTS namespaces on the host's network, with a configuration mounted
over the image's. A test player joins from outside, and SIGTERM to the container's process 1
stops the server cleanly.

    test_image.py --source-dir DIR --work-dir DIR --zevtestplayer PATH
"""

import argparse
import json
import os
import pathlib
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

ARGS = None
LABEL = 'org.opencontainers.image.'
UNSHARE = shutil.which('unshare')


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def mounts_under(path):
    with open('/proc/mounts') as mounts:
        return [line.split()[1] for line in mounts
                if line.split()[1] == str(path) or line.split()[1].startswith(f'{path}/')]


class Container:
    """The unpacked image's entry point in namespaces of its own; its console lines in a queue."""

    def __init__(self, bundle, conf, environment):
        spec = json.loads((bundle / 'config.json').read_text())
        process = spec['process']
        self.rootfs = bundle / 'rootfs'
        self.user = process['user']
        env = dict(entry.split('=', 1) for entry in process['env'])
        env.update(environment)
        # Mounted in the container's own mount namespace, so nothing is left on the host: the
        # devices, a fresh /proc for its PID namespace, and the configuration, read-only.
        root = self.rootfs
        setup = ' && '.join([
            f'mount --rbind /dev {root}/dev',
            f'mount -t proc proc {root}/proc',
            f'mount --bind {conf} {root}/etc/zevserver/zevserver.conf',
            f'mount -o remount,bind,ro {root}/etc/zevserver/zevserver.conf',
            'exec "$@"'])
        self.command = [UNSHARE, '--mount', '--propagation', 'private', '--pid', '--fork',
                        '--ipc', '--uts', '--', 'sh', '-c', setup, 'container',
                        UNSHARE, f'--root={root}', f'--wd={process["cwd"]}',
                        f'--setgid={self.user["gid"]}', f'--setuid={self.user["uid"]}', '--',
                        *process['args']]
        self.popen = subprocess.Popen(self.command, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.popen.stdout:
            self.output.append(line.rstrip('\n'))
            self.lines.put(line.rstrip('\n'))

    def wait_for_line(self, pattern, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if re.search(pattern, line):
                return line
        raise AssertionError(f'no line matching {pattern!r} in the console output:\n'
                             + '\n'.join(self.output))

    def init_pid(self):
        """The host's PID of the container's process 1: the outer unshare's only child."""
        children = pathlib.Path(f'/proc/{self.popen.pid}/task/{self.popen.pid}/children')
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            pids = children.read_text().split()
            if pids:
                return int(pids[0])
            time.sleep(0.05)
        raise AssertionError('the container has no process')

    def kill(self):
        # Process 1's end takes its whole PID namespace along, and the outer unshare follows.
        if self.popen.poll() is None:
            os.kill(self.init_pid(), signal.SIGKILL)
            self.popen.wait(5)
        self.popen.stdout.close()


class ImageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(ARGS.work_dir).resolve()
        cls.remove_work()
        cls.work.mkdir(parents=True)
        cls.tarball = cls.work / 'zevserver-image.tar'
        started = time.monotonic()
        build = subprocess.run([f'{ARGS.source_dir}/scripts/image', '--output', str(cls.tarball)],
                               capture_output=True, text=True)
        print(build.stdout[-3000:], build.stderr[-3000:], sep='\n')
        if build.returncode != 0:
            raise AssertionError(f'scripts/image failed with status {build.returncode}')
        print(f'scripts/image took {time.monotonic() - started:.0f} s')
        cls.build_output = build.stdout
        cls.version = re.search(r'^project\(zevserver VERSION ([0-9.]+)',
                                (pathlib.Path(ARGS.source_dir) / 'CMakeLists.txt').read_text(),
                                re.M).group(1)
        cls.config = json.loads(run('skopeo', 'inspect', '--config',
                                    f'docker-archive:{cls.tarball}').stdout)
        run('skopeo', '--insecure-policy', 'copy', '--quiet', f'docker-archive:{cls.tarball}',
            f'oci:{cls.work}/oci:test')
        cls.bundle = cls.work / 'bundle'
        run('umoci', 'unpack', '--image', f'{cls.work}/oci:test', str(cls.bundle))
        cls.rootfs = cls.bundle / 'rootfs'

    @classmethod
    def tearDownClass(cls):
        cls.remove_work()

    @classmethod
    def remove_work(cls):
        # A container that died mid-test could leave a mount only in its own namespace; refuse
        # to delete a tree that still has one on the host all the same.
        if not cls.work.exists():
            return
        left = mounts_under(cls.work)
        if left:
            raise AssertionError(f'mounts left under {cls.work}: {left}')
        shutil.rmtree(cls.work)

    def test_size_is_reported_and_small(self):
        sizes = re.search(r'^Image size: tarball ([0-9.]+) MB .*root file system ([0-9.]+) MB',
                          self.build_output, re.M)
        self.assertIsNotNone(sizes, 'scripts/image did not report the size')
        tarball_mb = self.tarball.stat().st_size / 1e6
        self.assertAlmostEqual(float(sizes.group(1)), tarball_mb, delta=0.1)
        self.assertLess(tarball_mb, 40)

    def test_config_runs_the_server_as_its_user_in_exec_form(self):
        config = self.config['config']
        self.assertEqual(config['User'], '10001:10001')
        self.assertEqual(config['Entrypoint'], ['/usr/bin/zevserver'])
        self.assertEqual(config['Cmd'], ['-c', '/etc/zevserver/zevserver.conf'])
        self.assertEqual(config['WorkingDir'], '/var/lib/zevserver')
        self.assertEqual(list(config['ExposedPorts']), ['4000/udp'])
        labels = config['Labels']
        self.assertEqual(labels[LABEL + 'version'], self.version)
        head = run('git', '-C', ARGS.source_dir, 'rev-parse', 'HEAD').stdout.strip()
        self.assertRegex(labels[LABEL + 'revision'], f'^{head}(-dirty)?$')
        for name in ('title', 'description', 'source', 'licenses', 'created'):
            self.assertTrue(labels.get(LABEL + name), f'label {name} missing')

    def test_archive_is_tagged_with_the_version(self):
        manifest = json.loads(run('tar', '-xOf', str(self.tarball), 'manifest.json').stdout)
        self.assertEqual(manifest[0]['RepoTags'], [f'docker.io/library/zevserver:{self.version}'])

    def test_tree_holds_the_programs_the_user_and_no_documentation(self):
        for program in ('zevserver', 'zevadmin', 'zevfleet'):
            self.assertTrue(os.access(self.rootfs / 'usr/bin' / program, os.X_OK), program)
        self.assertIn('zevserver:x:10001:10001:', (self.rootfs / 'etc/passwd').read_text())
        self.assertIn('zevserver:x:10001:', (self.rootfs / 'etc/group').read_text())
        workdir = (self.rootfs / 'var/lib/zevserver').stat()
        self.assertEqual((workdir.st_uid, workdir.st_gid), (10001, 10001))
        for gone in ('usr/share/man', 'usr/share/locale', 'usr/lib/x86_64-linux-gnu/gconv',
                     'etc/resolv.conf', 'bin/sh'):
            self.assertFalse((self.rootfs / gone).exists(), f'{gone} is in the image')
        docs = [path for path in (self.rootfs / 'usr/share/doc').rglob('*')
                if path.is_file() and path.name != 'copyright']
        self.assertEqual(docs, [])

    def test_tools_find_all_their_libraries(self):
        for program in ('zevfleet', 'zevadmin'):
            result = subprocess.run(
                [UNSHARE, f'--root={self.rootfs}', '--setgid=10001', '--setuid=10001', '--',
                 f'/usr/bin/{program}', '--help'], capture_output=True, text=True, env={})
            self.assertEqual(result.returncode, 0, f'{program}: {result.stdout}{result.stderr}')
            self.assertIn(f'usage: {program}', result.stdout + result.stderr)

    def test_server_runs_as_process_1_and_stops_cleanly_on_sigterm(self):
        conf = self.work / 'mounted.conf'
        text = (self.rootfs / 'etc/zevserver/zevserver.conf').read_text()
        conf.write_text(re.sub(r'^GameMap .*$', 'GameMap 5', text, flags=re.M))
        port = free_udp_port()
        container = Container(self.bundle, conf, {'ZEV_SERVER_PORT': str(port),
                                                  'ZEV_SERVER_NAME': 'Fleet Test',
                                                  'ZEV_MAX_PLAYERS': '12'})
        player = None
        try:
            container.wait_for_line(r"^Name: 'Fleet Test'$")
            container.wait_for_line(r'^Map: Liberty City : Staunton Island$')
            container.wait_for_line(r'^Maximum Players: 12$')
            container.wait_for_line(f'^Server successfully started on port {port}$')

            pid = container.init_pid()
            status = pathlib.Path(f'/proc/{pid}/status').read_text()
            self.assertRegex(status, r'(?m)^Uid:\s+10001\s+10001\s+10001\s+10001$')
            self.assertRegex(status, r'(?m)^Gid:\s+10001\s+10001\s+10001\s+10001$')
            self.assertRegex(status, r'(?m)^Groups:\s*$')
            self.assertRegex(status, rf'(?m)^NSpid:\s+{pid}\s+1$')
            self.assertEqual(os.readlink(f'/proc/{pid}/exe'),
                             str(self.rootfs / 'usr/bin/zevserver'))
            self.assertEqual(os.readlink(f'/proc/{pid}/cwd'),
                             str(self.rootfs / 'var/lib/zevserver'))

            player = subprocess.Popen([ARGS.zevtestplayer, '--port', str(port), '--nick',
                                       'Visitor', '--seconds', '30'],
                                      stdout=subprocess.PIPE, text=True)
            self.assertRegex(player.stdout.readline(), r'^joined \d+$')
            container.wait_for_line(r"^JOIN: 'Visitor', PlayerID = 0 \(127\.0\.0\.1\)$")

            os.kill(pid, signal.SIGTERM)
            try:
                code = container.popen.wait(15)
            except subprocess.TimeoutExpired:
                self.fail('the server did not stop on SIGTERM:\n' + '\n'.join(container.output))
            container.wait_for_line(r'^Server successfully shutdown\.$', timeout=1)
            self.assertEqual(code, 0)
            banned = (self.rootfs / 'var/lib/zevserver/banned.txt').stat()
            self.assertEqual(banned.st_uid, 10001)
        finally:
            if player is not None:
                player.kill()
                player.wait()
                player.stdout.close()
            container.kill()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--source-dir', required=True)
    parser.add_argument('--work-dir', required=True)
    parser.add_argument('--zevtestplayer', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], '-v', *rest])


if __name__ == '__main__':
    main()
