#!/usr/bin/python3
"""Reads the manifest and the page as their users do, for the tests.

  report_check.py manifest SCHEMA FILE... validates each FILE against the JSON Schema
                                         SCHEMA (draft 2020-12) and checks that every
                                         object's keys come in the order the schema lists
  report_check.py page FILE              parses FILE as HTML: every element closed in
                                         order, no stray end tag, no unknown entity
  report_check.py browse PAGE SHOT [TOP] opens PAGE from the file system in headless
                                         Chromium through its DevTools protocol: no console
                                         error, no request outside PAGE's folder, every
                                         <audio> reaches its metadata with its file's
                                         duration, every SVG has a non-empty box, the
                                         script's sorting, filter and play buttons work; saves a
                                         screenshot of the whole page as SHOT (and of its
                                         first 1400 pixels as TOP)

Prints what is wrong and exits 1, or exits 0. Chromium is found as $MOLV_CHROMIUM, else
as chromium or chromium-browser on the PATH.
"""

import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import wave


def fail(message):
    print(message)
    sys.exit(1)


# The manifest ----------------------------------------------------------------------------

def check_order(value, schema, defs, where):
    """Every object's keys in the order of its schema's properties."""
    while isinstance(schema, dict) and ("$ref" in schema or "oneOf" in schema):
        if "$ref" in schema:
            schema = defs[schema["$ref"].split("/")[-1]]
        else:
            schema = next((s for s in schema["oneOf"] if s.get("type") != "null"), {})
    if isinstance(value, list):
        for i, item in enumerate(value):
            check_order(item, schema.get("items", {}), defs, f"{where}[{i}]")
    elif isinstance(value, dict):
        keys = [k for k, _ in value.items()]
        expected = list(schema.get("properties", {}).keys())
        if keys != expected:
            fail(f"{where}: keys {keys}, expected {expected}")
        for key, item in value.items():
            check_order(item, schema["properties"][key], defs, f"{where}.{key}")


def read_utf8(path):
    """The file's text; a failure when it is not UTF-8."""
    with open(path, "rb") as f:
        raw = f.read()
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as error:
        fail(f"{path}: not UTF-8: {error}")


def check_manifest(schema_path, path):
    import jsonschema

    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    print(path)  # names the file of any failure below
    text = read_utf8(path)
    pairs = json.loads(text, object_pairs_hook=lambda p: dict(p))
    validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(validator.iter_errors(pairs), key=lambda e: list(e.absolute_path))
    if errors:
        fail("\n".join(f"{list(e.absolute_path)}: {e.message}" for e in errors[:10]))
    check_order(pairs, schema, schema.get("$defs", {}), "$")


# The page --------------------------------------------------------------------------------

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}


class StrictParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.stack = []
        self.problems = []
        self.doctype = False

    def handle_decl(self, decl):
        self.doctype = self.doctype or decl.lower() == "doctype html"

    def handle_starttag(self, tag, attrs):
        if tag not in VOID:
            self.stack.append((tag, self.getpos()))

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1][0] != tag:
            self.problems.append(f"line {self.getpos()[0]}: </{tag}> closes "
                                 f"{self.stack[-1] if self.stack else 'nothing'}")
            return
        self.stack.pop()

    def handle_entityref(self, name):
        if name not in ("amp", "lt", "gt", "quot", "nbsp"):
            self.problems.append(f"line {self.getpos()[0]}: unknown entity &{name};")

    def unknown_decl(self, data):
        self.problems.append(f"unknown declaration {data!r}")


def check_page(path):
    text = read_utf8(path)
    print(path)
    parser = StrictParser()
    parser.feed(text)
    parser.close()
    if not parser.doctype:
        parser.problems.append("no <!DOCTYPE html>")
    if parser.stack:
        parser.problems.append(f"not closed: {parser.stack[-5:]}")
    if parser.problems:
        fail("\n".join(parser.problems[:10]))


# The page in a browser -------------------------------------------------------------------

def find_chromium():
    for name in (os.environ.get("MOLV_CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    fail("Chromium not found (Debian package chromium, or set MOLV_CHROMIUM)")


def flac_seconds(path):
    """The duration in a FLAC file's STREAMINFO block."""
    with open(path, "rb") as f:
        head = f.read(42)
    if head[:4] != b"fLaC":
        return None
    info = head[8:42]
    rate = (info[10] << 12) | (info[11] << 4) | (info[12] >> 4)
    total = ((info[13] & 15) << 32) | int.from_bytes(info[14:18], "big")
    return total / rate if rate else None


def media_seconds(path):
    if path.lower().endswith(".flac"):
        return flac_seconds(path)
    with wave.open(path, "rb") as w:
        return w.getnframes() / w.getframerate()


class DevTools:
    def __init__(self, url):
        import websocket

        # No Origin header: Chromium refuses DevTools connections from an origin it was not
        # told to allow.
        self.socket = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.serial = 0
        self.events = []

    def call(self, method, **params):
        self.serial += 1
        self.socket.send(json.dumps({"id": self.serial, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.serial:
                if "error" in message:
                    fail(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method, seconds):
        end = time.time() + seconds
        while time.time() < end:
            if any(e.get("method") == method for e in self.events):
                return True
            self.socket.settimeout(max(end - time.time(), 0.1))
            try:
                self.events.append(json.loads(self.socket.recv()))
            except Exception:
                break
        return any(e.get("method") == method for e in self.events)


def start_chromium(profile):
    command = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--mute-audio", "--remote-debugging-port=0", f"--user-data-dir={profile}",
               "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    browser = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    for _ in range(300):
        if os.path.exists(port_file):
            lines = open(port_file).read().split()
            if len(lines) >= 2:
                return browser, int(lines[0])
        if browser.poll() is not None:
            fail("Chromium ended before it listened")
        time.sleep(0.1)
    browser.kill()
    fail("Chromium did not start")


def page_target(port):
    import urllib.request

    # The DevTools endpoint on the loopback interface, nothing else.
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list") as response:
        targets = json.load(response)
    return next(t["webSocketDebuggerUrl"] for t in targets if t.get("type") == "page")


AUDIO_SCRIPT = """
Promise.all(Array.from(document.querySelectorAll('audio')).map(function (a) {
  return new Promise(function (resolve) {
    var done = function () { resolve({src: a.getAttribute('src'), duration: a.duration,
                                      error: a.error ? a.error.code : 0}); };
    a.addEventListener('loadedmetadata', done, {once: true});
    a.addEventListener('error', done, {once: true});
    a.preload = 'metadata';
    a.load();
  });
})).then(function (r) { return JSON.stringify(r); })
"""

# The script's conveniences, each used once: every sort, the filter (which must hide what
# does not match and show all again), the play buttons' count.
SCRIPT_USE = """
(function () {
  document.querySelectorAll('th.sort').forEach(function (th) { th.click(); th.click(); });
  var box = document.getElementById('filter');
  if (!box) return 'no filter box';
  var rows = document.querySelectorAll('tbody tr, figure').length;
  box.value = 'no such text anywhere'; box.dispatchEvent(new Event('input'));
  var hidden = Array.from(document.querySelectorAll('tbody tr, figure'))
      .filter(function (e) { return e.style.display === 'none'; }).length;
  box.value = ''; box.dispatchEvent(new Event('input'));
  var shown = Array.from(document.querySelectorAll('tbody tr, figure'))
      .filter(function (e) { return e.style.display !== 'none'; }).length;
  if (hidden !== rows || shown !== rows) return 'filter hid ' + hidden + ', showed ' + shown + ' of ' + rows;
  var cells = document.querySelectorAll('[data-play]').length;
  var buttons = document.querySelectorAll('[data-play] button').length;
  return cells === buttons ? '' : buttons + ' play buttons for ' + cells + ' sounds';
})()
"""

SVG_SCRIPT = """
JSON.stringify(Array.from(document.querySelectorAll('svg')).map(function (s) {
  var r = s.getBoundingClientRect(); var b = s.getBBox();
  return {w: r.width, h: r.height, bw: b.width, bh: b.height,
          title: (s.querySelector('title') || {}).textContent};
}))
"""


TOP_HEIGHT = 1400


def browse(page, shot, top=None):
    page = os.path.abspath(page)
    folder = os.path.dirname(page)
    problems = []
    profile = tempfile.mkdtemp(prefix="molv-chromium-")
    browser = None
    try:
        browser, port = start_chromium(profile)
        tools = DevTools(page_target(port))
        for domain in ("Page", "Runtime", "Network", "Log"):
            tools.call(domain + ".enable")
        tools.call("Page.navigate", url="file://" + page)
        tools.wait_for("Page.loadEventFired", 30)
        audio = json.loads(tools.call("Runtime.evaluate", expression=AUDIO_SCRIPT,
                                      awaitPromise=True, returnByValue=True)["result"]["value"])
        for a in audio:
            path = os.path.join(folder, urllib.parse.unquote(a["src"]))
            if a["error"]:
                problems.append(f"<audio> {a['src']}: media error {a['error']}")
                continue
            expected = media_seconds(path)
            if expected is None or abs(a["duration"] - expected) > 0.01:
                problems.append(f"<audio> {a['src']}: {a['duration']} s, the file {expected} s")
        boxes = json.loads(tools.call("Runtime.evaluate", expression=SVG_SCRIPT,
                                      returnByValue=True)["result"]["value"])
        for box in boxes:
            if min(box["w"], box["h"], box["bw"], box["bh"]) <= 0:
                problems.append(f"empty SVG box: {box}")
        metrics = tools.call("Page.getLayoutMetrics")["cssContentSize"]
        image = tools.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                           clip={"x": 0, "y": 0, "width": metrics["width"],
                                 "height": min(metrics["height"], 16000), "scale": 1})
        import base64

        with open(shot, "wb") as f:
            f.write(base64.b64decode(image["data"]))
        if top:
            image = tools.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                               clip={"x": 0, "y": 0, "width": metrics["width"],
                                     "height": min(metrics["height"], TOP_HEIGHT), "scale": 1})
            with open(top, "wb") as f:
                f.write(base64.b64decode(image["data"]))
        # The script, used once the page has been seen as it opens.
        used = tools.call("Runtime.evaluate", expression=SCRIPT_USE,
                          returnByValue=True)["result"].get("value")
        if used:
            problems.append(f"script: {used}")
        # Events that came in meanwhile.
        tools.wait_for("-", 0.5)
        for event in tools.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                problems.append(f"exception: {params['exceptionDetails'].get('text')}")
            elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
                problems.append(f"console error: {params.get('args')}")
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                problems.append(f"log error: {params['entry'].get('text')}")
            elif method == "Network.requestWillBeSent":
                url = params["request"]["url"]
                # data: URLs are the browser's own (its media controls' icons).
                if not url.startswith(("file://" + folder + "/", "data:")):
                    problems.append(f"request outside the folder: {url}")
        print(f"{len(audio)} players, {len(boxes)} drawings, screenshot {shot}")
    finally:
        if browser is not None:
            browser.kill()
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
    if problems:
        fail("\n".join(problems[:20]))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "manifest":
        for path in sys.argv[3:]:
            check_manifest(sys.argv[2], path)
    elif len(sys.argv) == 3 and sys.argv[1] == "page":
        check_page(sys.argv[2])
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "browse":
        browse(*sys.argv[2:])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
