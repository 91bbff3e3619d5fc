"""The windowed program on a real X server (Xvfb) with a window manager (openbox), driven with real
keys and clicks (xdotool) and read through the desktop's accessibility bus (AT-SPI), as a person
with a screen reader or without a mouse uses it.

    desktop_test.py access QUELLMAR FAULTSHIM   every focusable control of every window has a name,
                                                the progress bar exposes its value, and split, join,
                                                check and rename are done with the keyboard alone
    desktop_test.py ontop QUELLMAR FAULTSHIM    the exit question and the delete question are the
                                                topmost, active windows while the always-on-top
                                                progress window shows, and its 取消 still works

Runs inside a D-Bus session of its own (run_desktop_test.sh). Every wait is on a condition, with a
generous limit, so that a loaded machine is slow but not wrong. The copies are slowed with the
fault library's rate limit, so that an operation is still running when the test acts on it.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

MAIN_TITLE = "Ravidizuz"
ASK_QUIT = "正在进行分割或合并，是否取消并退出？"
ASK_DELETE_SOURCE = "文件分割成功!是否删除源文件！"
CANCELLED = "操作已取消"
CHECK_GOOD = "单元文件校验通过。"
RENAME_DONE = "文件更名完成！"

# Limits of the waits: far above what an idle machine needs.
LONG = 90.0
SHORT = 20.0


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


def wait_for(condition, what, timeout=LONG):
    end = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception:  # an object that went away while it was read: try again
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.1)


class Desktop:
    """Xvfb, openbox and the accessibility bus, for the life of the object."""

    def __init__(self, work):
        self.procs = []
        read, write = os.pipe()
        self.procs.append(
            subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                pass_fds=(write,),
                stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(work, "xvfb.log"), "w"),
            )
        )
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number
        self.procs.append(
            subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "openbox.log"), "w"))
        )
        wait_for(lambda: self.prop_root("_NET_SUPPORTING_WM_CHECK"), "the window manager", SHORT)
        # Qt programs talk to the accessibility bus when asked to; a screen reader would ask.
        os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        os.environ["QT_ACCESSIBILITY"] = "1"
        os.environ.pop("QT_QPA_PLATFORM", None)
        os.environ["QT_QPA_PLATFORM"] = "xcb"

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()

    @staticmethod
    def prop_root(name):
        out = subprocess.run(["xprop", "-root", name], capture_output=True, text=True).stdout
        return out if "#" in out or "window id" in out else ""


def x_ids(name_regex):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex], capture_output=True, text=True)
    return [int(line) for line in out.stdout.split()]


def stacking():
    """The managed windows, bottom to top."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
    ids = out.split("#", 1)[1] if "#" in out else ""
    return [int(part.strip(), 16) for part in ids.split(",") if part.strip()]


def active_window():
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True).stdout
    return int(out.split("#", 1)[1].split(",")[0].strip(), 16) if "#" in out else 0


def window_name(xid):
    out = subprocess.run(["xprop", "-id", str(xid), "_NET_WM_NAME"], capture_output=True, text=True).stdout
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "40"] + list(keys), check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


class Program:
    """The program under test and its tree on the accessibility bus."""

    def __init__(self, quellmar, work, env_extra, args=()):
        import pyatspi  # only once DISPLAY names the test's own server

        self.pyatspi = pyatspi
        env = dict(os.environ)
        env.update(env_extra)
        env["HOME"] = os.path.join(work, "home")
        env["XDG_CONFIG_HOME"] = os.path.join(work, "home", ".config")
        os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
        self.proc = subprocess.Popen(
            [quellmar] + list(args), env=env, cwd=work, stdout=open(os.path.join(work, "program.log"), "w"), stderr=subprocess.STDOUT
        )
        self.app = wait_for(self.find_app, "the program on the accessibility bus")
        wait_for(lambda: self.window(MAIN_TITLE), "the main window")

    def find_app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and "quellmar" in (app.name or "").lower():
                return app
        return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    # ---- reading the tree ----

    def windows(self):
        return [self.app.getChildAtIndex(i) for i in range(self.app.childCount)]

    def window(self, title_part):
        for window in self.windows():
            if window is not None and title_part in (window.name or "") and self.showing(window):
                return window
        return None

    def showing(self, node):
        states = node.getState()
        return states.contains(self.pyatspi.STATE_SHOWING) and states.contains(self.pyatspi.STATE_VISIBLE)

    def walk(self, node):
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from self.walk(child)

    def find(self, name=None, role=None, within=None, starts=False):
        roots = [within] if within is not None else [w for w in self.windows() if w is not None and self.showing(w)]
        for root in roots:
            for node in self.walk(root):
                if role is not None and node.getRole() != role:
                    continue
                if name is not None:
                    text = node.name or ""
                    if not (text.startswith(name) if starts else text == name):
                        continue
                if not self.showing(node):
                    continue
                return node
        return None

    def message_box(self, text):
        """The showing window with a label reading `text`."""
        for window in self.windows():
            if window is None or not self.showing(window):
                continue
            if self.find(name=text, role=self.pyatspi.ROLE_LABEL, within=window):
                return window
        return None

    def focused(self):
        found = []
        for window in self.windows():
            if window is None or not window.getState().contains(self.pyatspi.STATE_ACTIVE):
                continue
            for node in self.walk(window):
                if node.getState().contains(self.pyatspi.STATE_FOCUSED):
                    found.append(node)
        # A list's current item (and a current page tab) stays marked focused when its list has lost
        # the focus: a control that has it wins.
        items = (self.pyatspi.ROLE_LIST_ITEM, self.pyatspi.ROLE_TABLE_CELL, self.pyatspi.ROLE_TREE_ITEM,
                 self.pyatspi.ROLE_PAGE_TAB)
        others = [node for node in found if node.getRole() not in items]
        return (others or found or [None])[-1]

    def tab_to(self, name, role=None, presses=40):
        """Moves the keyboard focus with Tab to the control `name`, as a keyboard user does."""
        visited = []
        for _ in range(presses):
            node = self.focused()
            visited.append((node.name, node.getRoleName()) if node is not None else None)
            if (node is not None and name in (node.name, self.labelled(node)) and
                    (role is None or node.getRole() == role)):
                return node
            before = (node.name, node.getRole()) if node is not None else None
            key("Tab")
            try:
                wait_for(lambda: self.focused() is not None and (self.focused().name, self.focused().getRole()) != before,
                         "the focus to move", 5)
            except Failure:
                pass
        raise Failure("Tab never reached %r; the focus went %s" % (name, visited))

    def name_of(self, node):
        """What a screen reader says a control is: its name, or else the label it is labelled by
        (on Linux a combo box's name is its value and its label comes through that relation)."""
        if (node.name or "").strip():
            return node.name
        try:
            for relation in node.getRelationSet():
                if relation.getRelationType() == self.pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
                    return relation.getTarget(0).name or ""
        except Exception:
            return ""
        return ""

    def labelled(self, node):
        """The name of the label that `node` is labelled by, or its own name."""
        try:
            for relation in node.getRelationSet():
                if relation.getRelationType() == self.pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
                    return relation.getTarget(0).name or ""
        except Exception:
            pass
        return node.name or ""

    def text_of(self, node):
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def unnamed_focusables(self, window):
        """The controls of `window` that take the keyboard but tell a screen reader no name."""
        found = []
        for node in self.walk(window):
            states = node.getState()
            if not states.contains(self.pyatspi.STATE_FOCUSABLE) or not self.showing(node):
                continue
            # A cell of a table is content, named by what it holds: the file dialog's size column
            # is empty for a folder.
            if node.getRole() == self.pyatspi.ROLE_TABLE_CELL:
                continue
            if not self.name_of(node).strip():
                found.append("%s (%s) in %r" % (node.getRoleName(), node.description or "no description", window.name))
        return found


def main_window_x():
    return wait_for(lambda: (x_ids("^" + MAIN_TITLE) or [None])[0], "the main window on the X server", SHORT)


def activate(xid):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(xid)], capture_output=True)


def active(program, title_part):
    """The showing window whose title holds `title_part`, once it is the active window."""
    window = program.window(title_part)
    if window is not None and window.getState().contains(program.pyatspi.STATE_ACTIVE):
        return window
    return None


def fill_split_page(program, source, dest, size_kb, delete):
    """Fills the split page with the keyboard: the source, the folder, a typed size."""
    role = program.pyatspi
    field = program.tab_to("选择要分割的源文件", role.ROLE_TEXT)
    key("ctrl+a")
    type_text(source)
    wait_for(lambda: program.text_of(field) == source, "the typed source")
    field = program.tab_to("选择分割子文件的保存路径", role.ROLE_TEXT)
    key("ctrl+a")
    type_text(dest)
    wait_for(lambda: program.text_of(field) == dest, "the typed folder")
    # The box, or its field once it takes typing.
    program.tab_to("分割单元大小")
    # The first item, 自定义, lets a size in KB be typed.
    key("Home")
    key("Up")
    key("ctrl+a")
    type_text(str(size_kb))
    box = program.tab_to("分割完成后删除源文件", role.ROLE_CHECK_BOX)
    if box.getState().contains(role.STATE_CHECKED) != delete:
        key("space")
    wait_for(lambda: box.getState().contains(role.STATE_CHECKED) == delete, "the delete box")


def write_file(path, size):
    with open(path, "wb") as out:
        block = bytes(range(256)) * 4096
        left = size
        while left > 0:
            out.write(block[: min(left, len(block))])
            left -= len(block)


def check_names(program, problems, what):
    for window in program.windows():
        if window is not None and program.showing(window):
            for problem in program.unnamed_focusables(window):
                problems.append("%s: %s" % (what, problem))


def run_access(program, work):
    role = program.pyatspi
    problems = []
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    # Typed by xdotool, which types reliably only what the keyboard map has: no Chinese here.
    source = os.path.join(data, "movie file.bin")
    write_file(source, 3 * 1048576 + 123)
    original = open(source, "rb").read()

    activate(main_window_x())
    check_names(program, problems, "split page")

    # ---- split, with the keyboard alone; the delete box ticked, so that the question after it
    # leaves the progress window up to be read ----
    fill_split_page(program, source, data, 1024, delete=True)
    key("Return")
    bar = wait_for(lambda: program.find(role=role.ROLE_PROGRESS_BAR), "the progress bar")
    check_names(program, problems, "progress window")
    if (bar.name or "") == "":
        problems.append("the progress bar has no name")
    value = bar.queryValue()
    wait_for(lambda: 0 < value.currentValue < value.maximumValue, "the progress bar between empty and full")
    log("progress seen at %.0f of %.0f" % (value.currentValue, value.maximumValue))
    box = wait_for(lambda: program.message_box(ASK_DELETE_SOURCE), "the delete question")
    if value.currentValue != value.maximumValue:
        problems.append("a finished split shows %s of %s" % (value.currentValue, value.maximumValue))
    check_names(program, problems, "delete question")
    key("Escape")  # Cancel: the source stays
    wait_for(lambda: program.message_box(ASK_DELETE_SOURCE) is None, "the question to close")
    members = [os.path.join(data, "movie file.bin.fs0%d" % i) for i in range(4)]
    wait_for(lambda: all(os.path.exists(m) for m in members), "the four members")
    if not os.path.exists(source):
        problems.append("the source went although the question was cancelled")
    wait_for(lambda: program.find(name="分割完成", role=role.ROLE_LABEL, starts=True), "the split's result on its page")

    # ---- join: the next page with Ctrl+Tab ----
    key("ctrl+Tab")
    field = program.tab_to("选择需要合并的任一单元文件", role.ROLE_TEXT)
    check_names(program, problems, "join page")
    joined = os.path.join(work, "joined.bin")
    key("ctrl+a")
    type_text(members[2])
    wait_for(lambda: program.text_of(field) == members[2], "the typed member")
    field = program.tab_to("指定合成后的新文件", role.ROLE_TEXT)
    key("ctrl+a")
    type_text(joined)
    wait_for(lambda: program.text_of(field) == joined, "the typed output")
    key("Return")
    wait_for(lambda: os.path.exists(joined) and open(joined, "rb").read() == original, "the joined file")
    wait_for(lambda: program.find(name="合并完成", role=role.ROLE_LABEL, starts=True), "the join's result on its page")

    # ---- check a set: F10, the second menu, its item with the key V ----
    key("F10", "Right", "Down", "v")
    dialog = wait_for(lambda: program.window("选择要校验的单元文件"), "the check's file dialog")
    check_names(program, problems, "file dialog")
    type_text(members[0])
    key("Return")
    # The second dialog opens as the first closes: a key sent before the window manager has handed it
    # the focus would go to the window below it.
    wait_for(lambda: active(program, "选择用来比较的原文件"), "the dialog of the original, with the focus")
    key("Escape")  # the set alone
    box = wait_for(lambda: program.message_box(CHECK_GOOD), "the check's result")
    check_names(program, problems, "check result")
    key("Return")
    wait_for(lambda: program.message_box(CHECK_GOOD) is None, "the result to close")

    # ---- the folder chooser, from the split page ----
    key("ctrl+Tab")
    program.tab_to("打开", role.ROLE_PUSH_BUTTON)
    key("space")
    wait_for(lambda: program.window("选择目录"), "the folder chooser")
    check_names(program, problems, "folder chooser")
    key("Escape")
    wait_for(lambda: program.window("选择目录") is None, "the chooser to close")

    # ---- About, from the Help menu ----
    key("F10", "Left", "Down", "h")
    wait_for(lambda: program.window("关于"), "the About window")
    check_names(program, problems, "About window")
    key("Escape")
    wait_for(lambda: program.window("关于") is None, "the About window to close")

    # ---- rename: F10, the second menu, its item with the key R ----
    photos = os.path.join(work, "photos")
    os.makedirs(photos)
    for name in ("a.jpg", "b.jpg"):
        write_file(os.path.join(photos, name), 10)
    key("F10", "Right", "Down", "r")
    wait_for(lambda: program.window("批量改名"), "the rename window")
    check_names(program, problems, "rename window")
    program.tab_to("选 取", role.ROLE_PUSH_BUTTON)
    key("space")
    wait_for(lambda: program.window("批量改名") and program.find(role=role.ROLE_DIALOG, name="", starts=True)
             and program.focused() is not None and program.focused().getRole() == role.ROLE_TEXT,
             "the file dialog's name field")
    type_text(photos)
    key("Return")
    time.sleep(0)  # the dialog changes folder: wait on its field being empty again
    wait_for(lambda: program.focused() is not None and program.text_of(program.focused()) == "", "the dialog in the folder")
    type_text('"a.jpg" "b.jpg"')
    key("Return")
    wait_for(lambda: program.find(name=os.path.join(photos, "a.jpg"), role=role.ROLE_LIST_ITEM) or
             program.find(name=os.path.join(photos, "a.jpg"), role=role.ROLE_TABLE_CELL), "the files in the list")
    check_names(program, problems, "rename window with files")
    program.tab_to("替 换", role.ROLE_PUSH_BUTTON)
    key("space")
    box = wait_for(lambda: program.message_box(RENAME_DONE) or program.find(name="确定", role=role.ROLE_PUSH_BUTTON),
                   "the rename to be confirmed or done")
    if program.message_box(RENAME_DONE) is None:
        key("Return")  # a confirmation of the run
    wait_for(lambda: program.message_box(RENAME_DONE), "the rename's result")
    key("Return")
    wait_for(lambda: sorted(os.listdir(photos)) == ["a.gif", "b.gif"], "the renamed files")
    key("Escape")
    return problems


def run_ontop(program, work):
    role = program.pyatspi
    problems = []
    data = os.path.join(work, "data")
    source = os.path.join(data, "big.bin")
    write_file(source, 6 * 1048576)
    main_x = main_window_x()
    activate(main_x)

    def check_on_top(box_text, what):
        wait_for(lambda: program.message_box(box_text), what)
        boxes = wait_for(lambda: x_ids("^Quellmar$"), what + " on the X server", SHORT)
        progress = program.find(role=role.ROLE_PROGRESS_BAR)
        if progress is None:
            problems.append("%s: the progress window is not shown" % what)
        try:
            top = wait_for(lambda: stacking()[-1] if stacking() and stacking()[-1] in boxes else None,
                           what + " at the top of the stack", SHORT)
        except Failure:
            log("windows bottom to top: %s; %s: %s" % ([(hex(x), window_name(x)) for x in stacking()], what,
                                                        [hex(x) for x in boxes]))
            for xid in stacking():
                log(subprocess.run(["xprop", "-id", str(xid), "_NET_WM_STATE", "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE"],
                                   capture_output=True, text=True).stdout)
            raise
        try:
            wait_for(lambda: active_window() == top, what + " to be the active window", SHORT)
        except Failure as failure:
            problems.append(str(failure))
        names = [window_name(xid) for xid in stacking()]
        log("%s: windows bottom to top: %s" % (what, names))
        return top

    # ---- the exit question during a split ----
    fill_split_page(program, source, data, 1024, delete=False)
    key("Return")
    bar = wait_for(lambda: program.find(role=role.ROLE_PROGRESS_BAR), "the progress bar")
    value = bar.queryValue()
    wait_for(lambda: value.currentValue > 0, "the split to be under way")
    activate(main_x)
    key("alt+F4")
    check_on_top(ASK_QUIT, "the exit question")
    # 取消 on the progress window, clicked with the mouse while the question is open, still stops
    # the run.
    cancel = wait_for(lambda: program.find(name="取消", role=role.ROLE_PUSH_BUTTON,
                                           within=bar.parent), "the progress window's 取消")
    x, y, w, h = cancel.queryComponent().getExtents(role.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
    try:
        wait_for(lambda: not cancel.getState().contains(role.STATE_SENSITIVE), "取消 to take the click", SHORT)
    except Failure as failure:
        problems.append(str(failure))
    # The question still waits, on top; Cancel keeps the program.
    wait_for(lambda: program.message_box(ASK_QUIT), "the exit question still open")
    check_on_top(ASK_QUIT, "the exit question after 取消")
    key("Escape")
    check_on_top(CANCELLED, "the message of the cancelled run")
    key("Return")
    wait_for(lambda: program.find(role=role.ROLE_PROGRESS_BAR) is None, "the progress window to close")
    leftovers = sorted(n for n in os.listdir(data) if n != "big.bin")
    if leftovers:
        problems.append("a cancelled split left %s" % leftovers)

    # ---- the delete question right after a split ----
    activate(main_x)
    fill_split_page(program, source, data, 2048, delete=True)
    key("Return")
    check_on_top(ASK_DELETE_SOURCE, "the delete question")
    key("Escape")
    wait_for(lambda: program.find(role=role.ROLE_PROGRESS_BAR) is None, "the progress window to close")
    return problems


def main():
    mode, quellmar, shim = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="quellmar-desktop-")
    desktop = None
    program = None
    try:
        desktop = Desktop(work)
        os.makedirs(os.path.join(work, "data"), exist_ok=True)
        slow = {
            "LD_PRELOAD": shim,
            "QUELLMAR_FAULT_DIR": os.path.join(work, "data"),
            "QUELLMAR_FAULT_RATE": "2000000" if mode == "access" else "1000000",
            # A program built with AddressSanitizer insists on coming first in the list of
            # libraries; the injection library only forwards to it, so the order is harmless.
            "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""),
                                                   "verify_asan_link_order=0"])),
        }
        program = Program(quellmar, work, slow)
        problems = run_access(program, work) if mode == "access" else run_ontop(program, work)
        for problem in problems:
            log("FAIL: " + problem)
        log("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
        return 1 if problems else 0
    except Failure as failure:
        log("FAIL: %s" % failure)
        if program is not None:
            for window in program.windows():
                if window is not None and program.showing(window):
                    log("  showing: %r" % window.name)
        program_log = os.path.join(work, "program.log")
        if os.path.exists(program_log):
            log("the program's output:\n" + open(program_log, errors="replace").read())
        if shutil.which("import"):
            subprocess.run(["import", "-window", "root", os.path.join(tempfile.gettempdir(), "quellmar-desktop-failure.png")],
                       capture_output=True)
        log("0 passed, 1 failed")
        return 1
    finally:
        if program is not None:
            program.close()
        if desktop is not None:
            desktop.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
