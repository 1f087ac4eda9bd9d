// The VS Code extension in a real editor: code-server serves VS Code with the packaged
// extension installed, headless Chromium (driven by playwright-core) opens examples/types.c,
// sets a breakpoint, starts a session with F5 and reads the Call Stack and Variables views.
// tests/editor/run.sh installs what this needs and sets the environment:
//   QMX_EDITOR_DIR   where code-server and playwright-core are installed (node_modules/)
//   QMX_EDITOR_RUN   this run's directory: user data, extensions, config, logs
//   QMX_EDITOR_SHOTS where the screenshots go
//   QMX_WORKSPACE    the folder to open (examples/, with its .vscode/launch.json)
//   QMX_CHROMIUM     the browser (Debian's /usr/bin/chromium)
// Each step checks what a person would see; the first that fails ends the run with status 1,
// its name, a screenshot and the page's text.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run tests/editor/run.sh)`);
  return value;
};
const editorDir = env('QMX_EDITOR_DIR');
const runDir = env('QMX_EDITOR_RUN');
const shots = env('QMX_EDITOR_SHOTS');
const workspace = env('QMX_WORKSPACE');
const chromiumPath = env('QMX_CHROMIUM');
const { chromium } = require(path.join(editorDir, 'node_modules', 'playwright-core'));

const SOURCE = 'types.c';
const BREAK_LINE = 55;          // s = sum(origin.x, path[2].x);  origin is initialised by then
const FUNCTION = 'main';
const STRUCT = 'origin';        // struct point origin = {3, 'o', "org"};
const STRUCT_VALUE = '{x = 3, tag = 111 \'o\', name = "org"}';   // its row's value
const MEMBERS = [               // what its expansion shows: member name, a pattern of its value
  ['x', /^3$/],
  ['tag', /111|'o'/],
  ['name', /org/],
];
const STEP_TIMEOUT = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// --- code-server: one process, started here and stopped by its pid ---------------------------

function descendants(pid) {
  // Reads /proc for the processes below pid (code-server's own child, the extension host,
  // qmx-dap), so that any it leaves behind can be ended by their own pids.
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  const found = [];
  const walk = (p) => (children.get(p) || []).forEach((c) => { found.push(c); walk(c); });
  walk(pid);
  return found;
}

const commandOf = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean)
      .map((arg) => path.basename(arg)).slice(0, 3).join(' ') || 'a process';
  } catch { return 'a process'; }
};

// Running, that is: a zombie has ended and waits only for its new parent to collect it.
const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch { return false; }
};

async function startCodeServer(port) {
  const log = fs.openSync(path.join(runDir, 'code-server.log'), 'w');
  const entry = path.join(editorDir, 'node_modules', 'code-server', 'out', 'node', 'entry.js');
  const child = spawn(process.execPath, [entry,
    '--auth', 'none', '--bind-addr', `127.0.0.1:${port}`,
    '--config', path.join(runDir, 'config.yaml'),
    '--user-data-dir', path.join(runDir, 'user-data'),
    '--extensions-dir', path.join(runDir, 'extensions'),
    '--disable-telemetry', '--disable-update-check', '--disable-workspace-trust',
    '--disable-getting-started-override',
    workspace], { stdio: ['ignore', log, log], env: process.env });
  fs.writeFileSync(path.join(runDir, 'code-server.pid'), `${child.pid}\n`);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const server = { pid: child.pid, exited, stopped: false };
  // Ready once it answers its health check.
  const deadline = Date.now() + 60000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`code-server ended with status ${child.exitCode} (see ${runDir}/code-server.log)`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/healthz`);
      if (res.ok) return server;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) {
      await stopCodeServer(server);
      throw new Error('code-server did not answer within 60 s');
    }
    await sleep(250);
  }
}

async function stopCodeServer(server) {
  if (server.stopped) return;
  server.stopped = true;
  const below = descendants(server.pid);
  process.kill(server.pid, 'SIGTERM');
  const ended = await Promise.race([server.exited.then(() => true), sleep(10000).then(() => false)]);
  if (!ended) {
    console.log(`code-server (pid ${server.pid}) did not end on SIGTERM within 10 s: SIGKILL`);
    process.kill(server.pid, 'SIGKILL');
    await server.exited;
  }
  // Its helpers (file watcher, extension host, and below that qmx-dap) notice that it is gone
  // and end by themselves; those still there after 5 s are ended by their pids.
  for (let i = 0; i < 20 && below.some(alive); i++) await sleep(250);
  for (const pid of below.filter(alive)) {
    console.log(`ending ${commandOf(pid)} (pid ${pid}), left behind by code-server`);
    try { process.kill(pid, 'SIGTERM'); } catch { /* ended meanwhile */ }
  }
}

// --- the page ----------------------------------------------------------------------------------

// Each view of the Run and Debug side bar is a pane whose header names it.
const pane = (page, title) =>
  page.locator('.pane').filter({ has: page.locator('.pane-header', { hasText: title }) });

// A row of the Variables view by its name: a scope's (Locals, Globals) or a variable's (shown
// as "origin =" in a C file).
function variableRow(page, name, level) {
  const rows = pane(page, 'Variables').locator(level ? `.monaco-list-row[aria-level="${level}"]` : '.monaco-list-row');
  return rows.filter({ has: page.locator('.monaco-tl-contents :is(.scope, .expression .name)', { hasText: new RegExp(`^${name}( =|:)?$`) }) });
}

// Waits for something to show, and says what did not.
async function see(locator, what, timeout = STEP_TIMEOUT) {
  try {
    await locator.waitFor({ timeout });
  } catch (e) {
    throw new Error(`${what} did not show within ${timeout / 1000} s`);
  }
  return locator;
}

async function rowValue(row) {
  return (await row.locator('.value').first().innerText()).trim();
}

async function expandRow(row) {
  const expanded = await row.getAttribute('aria-expanded');
  if (expanded === 'true') return;
  if (expanded === null) {
    const text = (await row.innerText()).replace(/\s+/g, ' ').trim();
    throw new Error(`the row "${text}" has nothing to expand (no twistie)`);
  }
  await row.locator('.monaco-tl-twistie').click();
  // The list renders its rows anew as it grows: the locator finds the row again each time.
  const deadline = Date.now() + STEP_TIMEOUT;
  while (await row.getAttribute('aria-expanded') !== 'true') {
    if (Date.now() > deadline) throw new Error('a click on its twistie did not expand it');
    await sleep(100);
  }
}

// The struct in the Variables view: its row carries a twistie, and expanding it lists each
// member as a row of its own with the member's value.
async function checkStructExpands(page) {
  const row = variableRow(page, STRUCT).first();
  await expandRow(row);
  const level = Number(await row.getAttribute('aria-level'));
  for (const [member, pattern] of MEMBERS) {
    const memberRow = variableRow(page, member, level + 1).first();
    await see(memberRow, `the member row ${member} under ${STRUCT}`);
    const value = await rowValue(memberRow);
    if (!pattern.test(value)) throw new Error(`${STRUCT}.${member} shows "${value}", expected ${pattern}`);
    console.log(`  ${STRUCT}.${member} = ${value}`);
  }
}

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const port = await freePort();
  const server = await startCodeServer(port);
  console.log(`code-server pid ${server.pid} on 127.0.0.1:${port}`);
  let browser;
  let page;
  let current = 'start';
  const step = async (name, fn) => {
    current = name;
    await fn();
    console.log(`ok - ${name}`);
  };
  try {
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true });
    page = await browser.newPage({ viewport: { width: 1600, height: 1100 } });
    page.setDefaultTimeout(STEP_TIMEOUT);

    await step('the workbench shows the examples folder', async () => {
      await page.goto(`http://127.0.0.1:${port}/?folder=${encodeURIComponent(workspace)}`);
      await page.locator('.monaco-workbench').waitFor({ timeout: 60000 });
      await page.locator('.explorer-folders-view .monaco-list-row', { hasText: SOURCE }).first()
        .waitFor({ timeout: 60000 });
    });

    await step(`${SOURCE} opens in an editor`, async () => {
      await page.locator('.explorer-folders-view .monaco-list-row', { hasText: SOURCE }).first().click();
      await see(page.locator('.tab.active', { hasText: SOURCE }), `the editor tab of ${SOURCE}`);
      await see(page.locator('.monaco-editor .view-lines', { hasText: 'struct point origin' }), `the text of ${SOURCE}`);
    });

    await step(`a breakpoint on line ${BREAK_LINE} (Go to Line, F9)`, async () => {
      await page.locator('.monaco-editor .view-lines').first().click();
      await page.keyboard.press('Control+G');
      await see(page.locator('.quick-input-widget input'), 'the Go to Line box');
      await page.keyboard.type(String(BREAK_LINE));
      await page.keyboard.press('Enter');
      await see(page.locator('.monaco-editor .line-numbers.active-line-number', { hasText: new RegExp(`^${BREAK_LINE}$`) }),
        `the cursor on line ${BREAK_LINE}`);
      // F9 does nothing in a C file until the extension host has registered the extension's
      // breakpoint languages, a few seconds after the workbench shows: pressed again until the
      // glyph appears.
      const glyph = page.locator('.monaco-editor .codicon-debug-breakpoint');
      const deadline = Date.now() + STEP_TIMEOUT;
      while (await glyph.count() === 0) {
        if (Date.now() > deadline) throw new Error(`F9 set no breakpoint on line ${BREAK_LINE} within ${STEP_TIMEOUT / 1000} s`);
        await page.keyboard.press('F9');
        await glyph.first().waitFor({ timeout: 2000 }).catch(() => {});
      }
      if (await glyph.count() !== 1) throw new Error(`${await glyph.count()} breakpoint glyphs, expected 1`);
    });

    await step('F5 starts a session that stops at the breakpoint', async () => {
      await page.keyboard.press('F5');
      // The debug toolbar shows, then the session stops: the Call Stack says why, and the
      // editor marks the line.
      await see(page.locator('.debug-toolbar'), 'the debug toolbar', 60000);
      await see(pane(page, 'Call Stack').getByText(/paused on breakpoint/i).first(),
        'the Call Stack\'s "Paused on breakpoint"', 60000);
      await see(page.locator('.monaco-editor .debug-top-stack-frame-line').first(), 'the stopped line\'s highlight');
      await see(pane(page, 'Breakpoints').locator('.monaco-list-row', { hasText: `${SOURCE}` }).first(),
        `the breakpoint in the Breakpoints view`);
    });

    await step(`the Call Stack shows ${FUNCTION} at ${SOURCE}:${BREAK_LINE}`, async () => {
      const frame = pane(page, 'Call Stack').locator('.monaco-list-row .stack-frame', { hasText: FUNCTION }).first();
      await see(frame, `a frame of ${FUNCTION} in the Call Stack`);
      const text = (await frame.innerText()).replace(/\s+/g, ' ');
      if (!text.includes(SOURCE) || !text.includes(String(BREAK_LINE)))
        throw new Error(`the top frame reads "${text}", expected ${FUNCTION} at ${SOURCE}:${BREAK_LINE}`);
      console.log(`  frame: ${text}`);
    });

    await step('the Variables view shows the Locals and Globals scopes; Globals expands', async () => {
      await see(variableRow(page, 'Locals').first(), 'the Locals scope');
      const globals = variableRow(page, 'Globals').first();
      await see(globals, 'the Globals scope');
      await expandRow(globals);
    });

    await step(`the Globals list ${STRUCT} with its value`, async () => {
      const row = variableRow(page, STRUCT).first();
      await see(row, `the row of ${STRUCT}`);
      const value = await rowValue(row);
      if (value !== STRUCT_VALUE) throw new Error(`${STRUCT} shows "${value}", expected "${STRUCT_VALUE}"`);
      console.log(`  ${STRUCT}: ${value}`);
    });

    await step(`${STRUCT} expands into its members`, () => checkStructExpands(page));

    await page.screenshot({ path: path.join(shots, 'editor-debug-session.png') });
    console.log(`screenshot: ${path.join(shots, 'editor-debug-session.png')}`);

    await step('Shift+F5 ends the session', async () => {
      await page.keyboard.press('Shift+F5');
      await page.locator('.debug-toolbar').waitFor({ state: 'hidden' });
    });
    console.log('editor test passed');
    return 0;
  } catch (e) {
    console.error(`FAILED at step "${current}": ${e.message.split('\n')[0]}`);
    if (page) {
      const shot = path.join(shots, 'editor-failure.png');
      try {
        await page.screenshot({ path: shot });
        console.error(`screenshot: ${shot}`);
        fs.writeFileSync(path.join(runDir, 'page.txt'), await page.locator('body').innerText());
        console.error(`the page's text: ${path.join(runDir, 'page.txt')}`);
      } catch (e2) {
        console.error(`no screenshot: ${e2.message.split('\n')[0]}`);
      }
    }
    return 1;
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopCodeServer(server);
  }
}

main().then((status) => process.exit(status), (e) => {
  console.error(`FAILED: ${e.stack || e}`);
  process.exit(1);
});
