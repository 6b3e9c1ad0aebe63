"""The codepix program as a shell runs it: a table of invocations with their exit statuses and
messages, and the pictures it makes compared, pixel for pixel (decoded by PIL), with what the
module's save_snapshot writes through Lua for the same settings.

    cli_test.py --codepix BUILD/codepix --luajit LUAJIT --module-dir BUILD --work DIR [--reference-env K=V]
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from PIL import Image

parser = argparse.ArgumentParser()
parser.add_argument("--codepix", required=True)
parser.add_argument("--luajit", required=True)
parser.add_argument("--module-dir", required=True)
parser.add_argument("--work", required=True)
parser.add_argument("--reference-env", action="append", default=[],
                    help="KEY=VALUE for the LuaJIT that makes the reference pictures")
args = parser.parse_args()

work = os.path.abspath(args.work)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
themes = os.path.join(args.module_dir, "themes")
home = os.path.join(work, "home")
os.makedirs(home)

SAMPLE = """// a sample
fn main() {
\tlet answer = 42;
    println!("{}", answer);
}

struct Point { x: i32, y: i32 }
"""
sample = os.path.join(work, "sample.rs")
with open(sample, "w") as f:
    f.write(SAMPLE)
script = os.path.join(work, "script")  # no extension: the module reads its first line
with open(script, "w") as f:
    f.write("#!/bin/sh\necho hello | tr a-z A-Z\n")

# The environment of every run: no clipboard unless a case gives one.
base_env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
base_env["HOME"] = home


def lua_string(text):
    return '"' + "".join(c if c.isalnum() or c in " ./_-#:" else "\\%d" % b
                         for c, b in ((chr(b), b) for b in text.encode())) + '"'


def reference(settings, name):
    """Saves the settings through the module's Lua function; the path of the PNG."""
    settings = dict(settings, save_path=os.path.join(work, name + ".reference.png"))
    fields = []
    for key, value in settings.items():
        if isinstance(value, bool):
            fields.append("%s = %s" % (key, "true" if value else "false"))
        elif isinstance(value, int):
            fields.append("%s = %d" % (key, value))
        else:
            fields.append("%s = %s" % (key, lua_string(value)))
    lua = ('package.cpath = %s .. "/?.so;" .. package.cpath\n'
           'require("generator").save_snapshot({ %s })\n') % (lua_string(args.module_dir), ", ".join(fields))
    env = dict(base_env, **dict(item.split("=", 1) for item in args.reference_env))
    subprocess.run([args.luajit, "-e", lua], check=True, env=env, timeout=120)
    return settings["save_path"]


def defaults(**changes):
    """The settings codepix passes when no option changes them."""
    settings = dict(mac_window_bar=True, watermark="", code_font_family="monospace",
                    watermark_font_family="sans-serif", code_file_path=sample, file_path=sample,
                    themes_folder=themes, fonts_folder=home + "/.local/share/fonts",
                    theme="generator-dark", bg_theme="default", breadcrumbs_separator="/",
                    has_breadcrumbs=False, start_line_number=1, code=SAMPLE[:-1])
    settings.update(changes)
    return {k: v for k, v in settings.items() if v is not None}


def lines(first, last):
    return "".join(SAMPLE.splitlines(True)[first - 1:last]).rstrip("\n")


def same_pixels(a, b):
    with Image.open(a) as one, Image.open(b) as two:
        if one.size != two.size:
            return "sizes %s and %s" % (one.size, two.size)
        if one.convert("RGBA").tobytes() != two.convert("RGBA").tobytes():
            return "pixels differ"
    return None


# name, arguments, standard input, exit status, stdout pattern, stderr pattern, reference settings
# (the output must then be a PNG with save_snapshot's pixels for them)
CASES = [
    ("file", [sample, "-o", "{out}"], None, 0, "^$", "^$", defaults()),
    ("standard input", ["--language", "rust", "--output={out}"], SAMPLE, 0, "^$", "^$",
     defaults(code_file_path="", file_path="", extension="rs")),
    ("standard input, first line", ["-o", "{out}"], open(script).read(), 0, "^$", "^$",
     defaults(code_file_path=script, file_path="", code="#!/bin/sh\necho hello | tr a-z A-Z")),
    ("lines", [sample, "--lines", "2:4", "-o", "{out}"], None, 0, "^$", "^$",
     defaults(code=lines(2, 4), start_line_number=2)),
    ("lines to the end, options", [sample, "--lines=6:", "--no-line-numbers", "--background", "#204080",
                                   "-w", "made by codepix", "--theme", "dracula", "--breadcrumbs",
                                   "-o", "{out}"], None, 0, "^$", "^$",
     defaults(code=lines(6, 7), start_line_number=None, bg_color="#204080", watermark="made by codepix",
              theme="dracula", has_breadcrumbs=True)),
    ("start line", [sample, "--start-line", "40", "-b", "sea", "-o", "{out}"], None, 0, "^$", "^$",
     defaults(start_line_number=40, bg_theme="sea")),
    ("bad theme", [sample, "--theme", "nope", "-o", "{out}"], None, 1, "^$",
     r"^codepix: Highlight code failed!\ncodepix: no theme nope in .*themes \(--list-themes lists them\)\n$", None),
    ("bad themes folder", [sample, "--themes-folder", "/nonexistent", "-o", "{out}"], None, 1, "^$",
     r"^codepix: Highlight code failed!\ncodepix: the themes folder cannot be used: cannot walk /nonexistent: ", None),
    ("bad background", [sample, "-b", "#12345", "-o", "{out}"], None, 1, "^$",
     r"^codepix: Invalid hex color #12345\n$", None),
    ("unknown language", [sample, "--language", "nosuch", "-o", "{out}"], None, 1, "^$",
     r"^codepix: No such highlight syntax for nosuch\n$", None),
    ("not a png path", [sample, "-o", os.path.join(work, "x.jpg")], None, 1, "^$",
     r"^codepix: The save_path must ends with \.png\n$", None),
    ("missing file", [os.path.join(work, "missing.rs"), "-o", "{out}"], None, 1, "^$",
     r"^codepix: .*missing\.rs: No such file or directory\n$", None),
    ("lines past the end", [sample, "--lines", "9:12", "-o", "{out}"], None, 1, "^$",
     r"^codepix: line 9 is past the end of the input \(7 lines\)\n$", None),
    ("copy without a clipboard", [sample, "--copy"], None, 1, "^$", r"^codepix: no clipboard: ", None),
    ("bad option", [sample, "--bogus"], None, 2, "^$",
     r"^codepix: unknown option --bogus\nTry 'codepix --help' for the options\.\n$", None),
    ("no delivery", [sample], None, 2, "^$", r"^codepix: give --output FILE\.png or --copy\n", None),
    ("list themes", ["--list-themes"], None, 0,
     "^" + "".join(sorted(n[:-8] + r"\n" for n in os.listdir(themes) if n.endswith(".tmTheme"))) + "$", "^$",
     None),
    ("list themes of a bad folder", ["--list-themes", "--themes-folder", "/nonexistent"], None, 1, "^$",
     "^codepix: cannot walk /nonexistent: ", None),
    ("list languages", ["--list-languages"], None, 0, r"(?m)^python +Python +.*\bpy\b(.|\n)*^rust +Rust +rs\b", "^$", None),
    ("version", ["--version"], None, 0, r"^codepix \d+\.\d+\.\d+\n$", "^$", None),
    ("help", ["--help"], None, 0, r"^usage: codepix \[OPTIONS\] \[FILE\]\n(.|\n)*--copy", "^$", None),
]

passed = failed = 0


def check(name, problem):
    global passed, failed
    if problem:
        failed += 1
        print("FAIL %s: %s" % (name, problem))
    else:
        passed += 1
        print("ok   %s" % name)


for name, arguments, stdin, status, out_pattern, err_pattern, settings in CASES:
    out = os.path.join(work, re.sub(r"\W+", "-", name) + ".png")
    command = [args.codepix] + [a.replace("{out}", out) for a in arguments]
    run = subprocess.run(command, input=(stdin or "").encode(), capture_output=True, env=base_env, timeout=120)
    stdout, stderr = run.stdout.decode(errors="replace"), run.stderr.decode(errors="replace")
    problem = None
    if run.returncode != status:
        problem = "exit status %d, not %d (stderr %r)" % (run.returncode, status, stderr)
    elif not re.search(out_pattern, stdout):
        problem = "stdout %r does not match %r" % (stdout[:300], out_pattern)
    elif not re.search(err_pattern, stderr):
        problem = "stderr %r does not match %r" % (stderr, err_pattern)
    elif settings is not None:
        problem = same_pixels(out, reference(settings, re.sub(r"\W+", "-", name)))
    elif status != 0 and os.path.exists(out):
        problem = "a failed run left %s" % out
    check(name, problem)


def pids_with_argument(argument):
    """Processes whose command line holds this run's own unique argument."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if argument.encode() in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
    return found


def copy_case():
    """--copy under Xvfb: the shell gets its status back while the picture stays on offer, xclip
    reads save_snapshot's pixels, and the server ends once another program takes the clipboard."""
    if not shutil.which("Xvfb") or not shutil.which("xclip"):
        return "Xvfb and xclip are needed"
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    server = []
    try:
        with os.fdopen(read_fd) as f:
            display = ":" + f.readline().strip()
        env = dict(base_env, DISPLAY=display)
        copied = os.path.join(work, "copy-input.rs")  # a name no other process has
        shutil.copy(sample, copied)
        # A descriptor codepix inherits besides its standard streams (a caller's pipe) must not be
        # kept open by the server; capture_output checks the same of stdout and stderr.
        inherited_r, inherited_w = os.pipe()
        run = subprocess.run([args.codepix, copied, "--copy"], capture_output=True, env=env, timeout=60,
                             pass_fds=(inherited_w,))
        os.close(inherited_w)
        if run.returncode != 0:
            return "exit status %d: %r" % (run.returncode, run.stderr)
        os.set_blocking(inherited_r, False)
        try:
            still_open = os.read(inherited_r, 1) != b""
        except BlockingIOError:
            still_open = True
        os.close(inherited_r)
        if still_open:
            return "the server keeps a descriptor of its caller open"
        server = pids_with_argument(copied)
        if len(server) != 1:
            return "expected one server serving in the background, found %s" % server
        with open("/proc/%d/stat" % server[0]) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        if int(fields[3]) != server[0]:  # session id
            return "the server did not leave the shell's session"
        pasted = os.path.join(work, "pasted.png")
        with open(pasted, "wb") as f:
            subprocess.run(["timeout", "10", "xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                           stdout=f, env=env, check=True)
        problem = same_pixels(pasted, reference(defaults(code_file_path=copied, file_path=copied), "copy"))
        if problem:
            return problem
        replacer = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"], stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        replacer.stdin.write(b"replaced")
        replacer.stdin.close()
        deadline = time.monotonic() + 30
        while pids_with_argument(copied) and time.monotonic() < deadline:
            time.sleep(0.05)
        replacer.terminate()
        replacer.wait()
        if pids_with_argument(copied):
            return "the server still runs after the clipboard was replaced"
        server = []
        return None
    finally:
        for pid in server:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        xvfb.terminate()
        xvfb.wait()


check("copy under Xvfb", copy_case())
print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
