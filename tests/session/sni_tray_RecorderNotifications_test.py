#!/usr/bin/python3
# The tray icon as a StatusNotifierItem, with Debian's real hosts: status-notifier-watcher
# and gtk-sni-tray-standalone on a private session bus and a private Xvfb. Everything is
# read from the bus: the item is registered and owned by the program, its tool tip is the
# tray text, its dbusmenu holds the tray menu and follows its items ("Stop Watching" /
# "Start watching", "Show/Hide manager window", "Finish program"); Activate is the left
# click (the balloon) and ContextMenu the right click (the menu at the pointer). The
# balloon goes to org.freedesktop.Notifications, answered here by a small recorder: the
# one stand-in of the test.
# Usage: sni_tray_RecorderNotifications_test.py <vivuve binary>. Exit 77 (skipped) when a
# tool or Python module is missing.
import ast
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ("Xvfb", "dbus-daemon", "status-notifier-watcher", "gtk-sni-tray-standalone",
         "xdotool", "xwininfo")
for tool in TOOLS:
    if shutil.which(tool) is None:
        print(f"SKIP: {tool} is not installed (packages: xvfb dbus haskell-status-notifier-"
              "item-utils haskell-gtk-sni-tray-utils xdotool x11-utils)")
        sys.exit(SKIP)
try:
    import dbus
    import gi  # noqa: F401  (the recorder's main loop)
except ImportError as error:
    print(f"SKIP: {error} (packages: python3-dbus python3-gi)")
    sys.exit(SKIP)

PROGRAM = os.path.abspath(sys.argv[1])
SNI = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"
CAPTION = re.compile(r"VivuVE ver\.\d+\.\d+\.\d+\.\d+")
# Names that are not running: the tray text counts the entries.
BLACKLIST = ("vvsni-absent-one.exe", "vvsni-absent-two")
MENU = [("Dori.Brenvik - MENU", False), ("-", True), ("Show/Hide manager window", True),
        ("Stop Watching", True), ("-", True), ("Finish program", True)]

LIBC = ctypes.CDLL(None, use_errno=True)

work = tempfile.mkdtemp(prefix="vivuve-sni-")
logs = {}
children = []  # each the leader of a process group of its own


def child_setup():
    # Gone with the test even where the test is killed outright.
    LIBC.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start(name, args, env, **kw):
    log = open(os.path.join(work, name + ".log"), "w")
    logs[name] = log.name
    child = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True, preexec_fn=child_setup, **kw)
    log.close()
    children.append(child)
    return child


def stop_all():
    for child in reversed(children):
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for child in reversed(children):
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        try:  # the leader and whatever it left in its group
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()


def show_logs():
    for name, path in logs.items():
        with open(path, errors="replace") as log:
            text = log.read()[-3000:]
        if text.strip():
            sys.stderr.write(f"--- {name} log\n{text}\n")


def fail(what):
    raise AssertionError(what)


def until(what, check, seconds=90):
    """Polls `check` until it gives a true value; waits long enough for a loaded machine."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = check()
        except dbus.DBusException:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"not reached: {what}")
        time.sleep(0.1)


def read_line(fd, what):
    """One line that a child writes to `fd` once it is ready; all of it, not the first piece."""
    data = b""
    while not data.endswith(b"\n"):
        piece = os.read(fd, 256)
        if not piece:
            fail(f"{what} ended before it was ready")
        data += piece
    os.close(fd)
    return data.decode().strip()


def start_xvfb(env):
    read_fd, write_fd = os.pipe()
    start("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0",
                   "1280x800x24", "-nolisten", "tcp"], env, pass_fds=(write_fd,))
    os.close(write_fd)
    return ":" + read_line(read_fd, "Xvfb")


def start_bus(env):
    # A session bus of the test's own: its socket in the test's folder, and no service
    # activation, so that nothing starts behind the test's back.
    config = os.path.join(work, "bus.conf")
    with open(config, "w") as out:
        out.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={work}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
    read_fd, write_fd = os.pipe()
    start("dbus-daemon", ["dbus-daemon", f"--config-file={config}", "--nofork",
                          f"--print-address={write_fd}"], env, pass_fds=(write_fd,))
    os.close(write_fd)
    return read_line(read_fd, "dbus-daemon")


RECORDER = r'''
import sys, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
out = open(sys.argv[1], "a", buffering=1)
class Notifications(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        out.write(repr((str(app), str(summary), str(body), int(timeout))) + "\n")
        return 1
    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return ["body"]
    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "vivuve-tests", "1", "1.2")
    @dbus.service.method("org.freedesktop.Notifications", in_signature="u")
    def CloseNotification(self, id):
        pass
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
Notifications(bus, "/org/freedesktop/Notifications")
GLib.MainLoop().run()
'''


def main():
    folders = {}
    for name in ("runtime", "home", "lock", "run"):
        folders[name] = os.path.join(work, name)
        os.mkdir(folders[name], 0o700)
    # Nothing of the user's session: the display, the bus, the runtime and home folders and
    # the single-instance lock are the test's own.
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("DBUS_", "XDG_", "WAYLAND_", "QT_", "GTK_", "GDK_"))
           and key not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_SESSION")}
    env.update(HOME=folders["home"], XDG_RUNTIME_DIR=folders["runtime"],
               XDG_CONFIG_HOME=os.path.join(folders["home"], ".config"),
               XDG_CACHE_HOME=os.path.join(folders["home"], ".cache"),
               XDG_DATA_HOME=os.path.join(folders["home"], ".local/share"),
               XDG_STATE_HOME=os.path.join(folders["home"], ".local/state"),
               VIVUVE_LOCK_DIR=folders["lock"], NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
    env["DISPLAY"] = start_xvfb(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(env)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
    bus = dbus.SessionBus()
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus")
    print("Xvfb on", env["DISPLAY"], "bus at", env["DBUS_SESSION_BUS_ADDRESS"])

    notes = os.path.join(work, "notifications")
    open(notes, "w").close()
    start("recorder", [sys.executable, "-c", RECORDER, notes], env)
    start("watcher", ["status-notifier-watcher"], env)
    until("the watcher on the bus", lambda: bus.name_has_owner(WATCHER))
    start("host", ["gtk-sni-tray-standalone"], env)
    watcher = dbus.Interface(bus.get_object(WATCHER, "/StatusNotifierWatcher"),
                             "org.freedesktop.DBus.Properties")
    until("the host registered with the watcher",
          lambda: watcher.Get(WATCHER, "IsStatusNotifierHostRegistered"))
    until("the recorder on the bus",
          lambda: bus.name_has_owner("org.freedesktop.Notifications"))

    with open(os.path.join(folders["run"], "blacklist.lst"), "w", newline="") as out:
        out.write("".join(name + "\r\n" for name in BLACKLIST))
    program = start("vivuve", [PROGRAM], env, cwd=folders["run"])

    # The item: registered with the watcher, and the program's own.
    def our_item():
        for entry in watcher.Get(WATCHER, "RegisteredStatusNotifierItems"):
            service, slash, path = str(entry).partition("/")
            try:
                owner = daemon.GetConnectionUnixProcessID(service)
            except dbus.DBusException:
                continue  # an item whose owner has left the bus
            if owner == program.pid:
                return service, slash + path if path else "/StatusNotifierItem"
        return None
    service, path = until("the program's item registered with the watcher", our_item)
    item = bus.get_object(service, path)
    item_props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
    actions = dbus.Interface(item, SNI)
    print("ok: the item is registered:", service + path)
    assert str(item_props.Get(SNI, "Title")) == "VivuVE", item_props.Get(SNI, "Title")
    pixmaps = item_props.Get(SNI, "IconPixmap")
    assert str(item_props.Get(SNI, "IconName")) or any(len(p[2]) for p in pixmaps), \
        "the item has no icon"
    print("ok: the item has its title and an icon")

    # The first watch cycle writes the tray text into the tool tip.
    def tool_tip():
        _, _, title, text = item_props.Get(SNI, "ToolTip")
        return str(title) + str(text)
    tray_text = re.compile(CAPTION.pattern + r"\n\nProcess watching enabled\n"
                           r"Running processes : [1-9]\d*\n"
                           rf"BLACKLIST : {len(BLACKLIST)}")
    tip = until("the tray text in the tool tip", lambda: tray_text.fullmatch(tool_tip()))
    caption = CAPTION.match(tip.group(0)).group(0)
    print("ok: the tool tip is the tray text:", tip.group(0).replace("\n", " | "))

    # The menu over dbusmenu: the tray menu's items, captions and enabled states.
    menu = dbus.Interface(bus.get_object(service, str(item_props.Get(SNI, "Menu"))),
                          "com.canonical.dbusmenu")

    def layout():
        _, (_, _, entries) = menu.GetLayout(0, -1, ["label", "enabled", "type", "visible"])
        shown = []
        for ident, properties, _ in entries:
            if not bool(properties.get("visible", True)):
                continue
            if str(properties.get("type", "standard")) == "separator":
                shown.append((int(ident), "-", True))
            else:
                shown.append((int(ident), str(properties.get("label", "")),
                              bool(properties.get("enabled", True))))
        return shown

    def captions():
        return [(label, enabled) for _, label, enabled in layout()]
    assert captions() == MENU, captions()
    print("ok: the dbusmenu holds the tray menu:", captions())

    def click(label):
        ident = next(i for i, shown, _ in layout() if shown == label)
        menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))

    def balloons():
        with open(notes) as recorded:
            return [ast.literal_eval(line) for line in recorded.read().splitlines()]

    def balloon(expected_text):
        """The left click: Activate shows the balloon, as a notification, and its tool tip
        while it is up; once it is down the item no longer asks for attention and its tool
        tip is the current tray hint again."""
        count = len(balloons())
        actions.Activate(10, 10)
        until("the balloon notified", lambda: len(balloons()) == count + 1)
        app, summary, body, timeout = balloons()[-1]
        assert (summary, body) == (caption, expected_text), balloons()[-1]
        assert 0 < timeout <= 30000, f"the balloon asks to stay up for {timeout} ms"
        until("the item back from needing attention",
              lambda: str(item_props.Get(SNI, "Status")) == "Active")
        return app

    app = balloon(tip.group(0))
    until("the tray text back in the tool tip", lambda: tray_text.fullmatch(tool_tip()))
    print("ok: Activate shows the balloon:", app, "|", caption, "; the tool tip follows the "
          "tray text again once it is down")

    # The watch stops and starts from the menu; the menu, the tool tip and the balloon follow.
    click("Stop Watching")
    until("Start watching in the menu", lambda: ("Start watching", True) in captions())
    assert captions() == [(("Start watching", True) if entry == ("Stop Watching", True)
                           else entry) for entry in MENU], captions()
    until("the tool tip cleared", lambda: tool_tip() == "")
    balloon("process watching disabled !")
    assert tool_tip() == "", tool_tip()
    click("Start watching")
    until("Stop watching in the menu", lambda: ("Stop watching", True) in captions())
    until("the tray text back in the tool tip", lambda: tray_text.fullmatch(tool_tip()))
    print("ok: Stop Watching / Start watching / Stop watching follow in the dbusmenu, the "
          "tool tip and the balloon")

    # ContextMenu is the right click: the tray menu opens at the pointer.
    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                              check=False).stdout

    def shown_windows():
        return set(xdotool("search", "--onlyvisible", "--pid", str(program.pid)).split())
    before = shown_windows()
    xdotool("mousemove", "600", "400")
    actions.ContextMenu(600, 400)
    opened = until("the menu open", lambda: shown_windows() - before)
    assert len(opened) == 1, opened
    geometry = xdotool("getwindowgeometry", opened.pop())
    assert "Position: 600,400 " in geometry, geometry
    xdotool("key", "Escape")
    until("the menu closed", lambda: shown_windows() == before)
    print("ok: ContextMenu opens the tray menu at the pointer")

    # "Show/Hide manager window" hides and shows the main window.
    def main_window_state():
        info = subprocess.run(["xwininfo", "-name", caption], env=env, capture_output=True,
                              text=True).stdout
        found = re.search(r"Map State: (\w+)", info)
        return found.group(1) if found else None
    until("the main window shown", lambda: main_window_state() == "IsViewable")
    click("Show/Hide manager window")
    until("the main window hidden", lambda: main_window_state() == "IsUnMapped")
    click("Show/Hide manager window")
    until("the main window shown again", lambda: main_window_state() == "IsViewable")
    print("ok: Show/Hide manager window hides and shows the main window")

    # "Finish program" ends the program; its item leaves the watcher.
    click("Finish program")
    until("the program ended", lambda: program.poll() is not None)
    assert program.returncode == 0, f"the program ended with {program.returncode}"
    until("the item gone from the watcher", lambda: not our_item())
    print("ok: Finish program ends the program and its item leaves the watcher")
    print("PASS")


def on_signal(number, _frame):
    raise SystemExit(128 + number)


for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(number, on_signal)
try:
    main()
except AssertionError:
    show_logs()
    raise
finally:
    stop_all()
    shutil.rmtree(work, ignore_errors=True)
