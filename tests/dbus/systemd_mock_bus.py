#!/usr/bin/python3
"""A private system-like D-Bus with python-dbusmock's systemd template on it.

Run with /usr/bin/python3 (python3-dbusmock and python3-dbus are Debian packages).
Starts the bus and, unless --no-systemd is given, the systemd mock with the unit
"svc.service", then prints "address <bus address>" and serves line commands on stdin:

  stop-unit job             StopUnit answers like systemd: a job path for a known
                            unit, org.freedesktop.systemd1.NoSuchUnit for any other
  stop-unit error <name>    StopUnit fails with the D-Bus error <name>
  stop-unit late <seconds>  StopUnit answers with a job path after <seconds>
  calls                     prints "call StopUnit <unit> <mode>" per StopUnit call
                            received so far, then "end"
  clear                     forgets the calls received so far

Every command is acknowledged with a line "ok" (or "end" for calls). End of input or
"quit" stops the mock and the bus; so does the end of the process that started us.
"""

import os
import shutil
import signal
import subprocess
import sys

import dbus
import dbusmock

MANAGER_IFACE = 'org.freedesktop.systemd1.Manager'
JOB_PREFIX = '/org/freedesktop/systemd1/job/'

# StopUnit as systemd answers it. "self.units" is the template's table of mock units.
STOP_UNIT_LIKE_SYSTEMD = '''
name = str(args[0])
if name not in self.units:
    raise dbus.exceptions.DBusException(f'Unit {name} not loaded.',
                                        name='org.freedesktop.systemd1.NoSuchUnit')
self.next_job_id += 1
ret = dbus.ObjectPath(f'%s{self.next_job_id}')
''' % JOB_PREFIX

STOP_UNIT_FAILS = '''
raise dbus.exceptions.DBusException('refused by the test', name=%r)
'''

STOP_UNIT_LATE = '''
import time
time.sleep(%f)
self.next_job_id += 1
ret = dbus.ObjectPath(f'%s{self.next_job_id}')
'''


def reply(text):
    print(text, flush=True)


def set_stop_unit(mock, code):
    mock.AddMethod(MANAGER_IFACE, 'StopUnit', 'ss', 'o', code,
                   dbus_interface=dbusmock.MOCK_IFACE)


def serve(mock):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command = words[0]
        if command == 'quit':
            return
        if mock is None:
            reply('error no systemd mock on this bus')
            continue
        if command == 'stop-unit' and words[1:] == ['job']:
            set_stop_unit(mock, STOP_UNIT_LIKE_SYSTEMD)
        elif command == 'stop-unit' and len(words) == 3 and words[1] == 'error':
            set_stop_unit(mock, STOP_UNIT_FAILS % words[2])
        elif command == 'stop-unit' and len(words) == 3 and words[1] == 'late':
            set_stop_unit(mock, STOP_UNIT_LATE % (float(words[2]), JOB_PREFIX))
        elif command == 'calls':
            for args in mock.GetMethodCalls('StopUnit', dbus_interface=dbusmock.MOCK_IFACE):
                reply('call StopUnit ' + ' '.join(str(a) for a in args[1]))
            reply('end')
            continue
        elif command == 'clear':
            mock.ClearCalls(dbus_interface=dbusmock.MOCK_IFACE)
        else:
            reply('error unknown command: ' + line.strip())
            continue
        reply('ok')


def main():
    with_systemd = '--no-systemd' not in sys.argv[1:]
    # SIGTERM and SIGHUP end us through the normal clean-up below.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    server = None
    dbusmock.DBusTestCase.start_system_bus()
    # The bus's configuration and service folders; removed here, as tearDownClass()
    # leaves them behind.
    data_dir = os.path.dirname(dbusmock.DBusTestCase.get_services_dir(True))
    try:
        mock = None
        if with_systemd:
            server, mock = dbusmock.DBusTestCase.spawn_server_template(
                'systemd', {}, stdout=subprocess.DEVNULL)
            mock.AddMockUnit('svc.service', dbus_interface=dbusmock.MOCK_IFACE)
            set_stop_unit(mock, STOP_UNIT_LIKE_SYSTEMD)
        reply('address ' + os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
        serve(mock)
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        dbusmock.DBusTestCase.tearDownClass()
        shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == '__main__':
    main()
