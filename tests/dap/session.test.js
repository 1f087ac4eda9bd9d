// End-to-end sessions of qmx-dap driven by the Debug Adapter Protocol's own test client
// (DebugClient from @vscode/debugadapter-testsupport) on the built-in virtual emulator.
//   node session.test.js QMX_DAP QMX_EMU VARIANT        (run from the source folder)
'use strict';
const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

let DebugClient;
try {
  ({ DebugClient } = require('@vscode/debugadapter-testsupport'));
} catch (e) {
  console.error('@vscode/debugadapter-testsupport is not installed: run scripts/setup.sh (it runs npm ci in tests/dap).');
  process.exit(1);
}

const [dap, emu, variant] = process.argv.slice(2);
const root = process.cwd();
const program = path.join(root, 'examples', 'hello.ihx');
const helloC = path.join(root, 'examples', 'hello.c');

function client() {
  const dc = new DebugClient(dap, '--stdio', 'qmx');
  dc.defaultTimeout = 10000;
  return dc;
}

// Every output event from now on, for assertions on what the target printed.
function collectOutput(dc) {
  const lines = [];
  dc.on('output', e => lines.push(e.body));
  return lines;
}

async function waitFor(predicate, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 50));
  }
}

async function stoppedBy(dc, request, reason) {
  const [event] = await Promise.all([dc.waitForEvent('stopped'), request()]);
  assert.strictEqual(event.body.reason, reason, 'stop reason: ' + JSON.stringify(event.body));
  return event;
}

async function top(dc) {
  const st = await dc.stackTraceRequest({ threadId: 1 });
  return st.body.stackFrames;
}

async function variables(dc, frameId, scopeName) {
  const scopes = (await dc.scopesRequest({ frameId })).body.scopes;
  const scope = scopes.find(s => s.name === scopeName);
  assert.ok(scope, 'scope ' + scopeName + ' in ' + scopes.map(s => s.name).join(', '));
  const vars = (await dc.variablesRequest({ variablesReference: scope.variablesReference })).body.variables;
  return { ref: scope.variablesReference, vars };
}

// launch -> entry -> breakpoint by line -> stack, variables, memory, setVariable -> steps ->
// pause of the endless loop -> target output -> disconnect.
async function fullSession() {
  const dc = client();
  await dc.start();
  const output = collectOutput(dc);
  try {
    const init = await dc.initializeRequest({ adapterID: 'qmx', linesStartAt1: true, columnsStartAt1: true });
    assert.strictEqual(init.body.supportsDataBreakpoints, false);
    assert.strictEqual(init.body.supportsInstructionBreakpoints, true);
    await Promise.all([dc.waitForEvent('initialized'), dc.launchRequest({ program, variant, stopOnEntry: true })]);

    // Line 31 ("for (...)") has code; line 29 (a declaration) moves on to line 30.
    const bps = await dc.setBreakpointsRequest({ source: { path: helloC }, breakpoints: [{ line: 32 }, { line: 29 }] });
    const [b32, b29] = bps.body.breakpoints;
    assert.ok(b32.verified && b32.line === 32, JSON.stringify(b32));
    assert.ok(b29.verified && b29.line === 30, JSON.stringify(b29));
    const fb = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'no_such_function' }] });
    assert.strictEqual(fb.body.breakpoints[0].verified, false);

    await stoppedBy(dc, () => dc.configurationDoneRequest(), 'entry');
    let frames = await top(dc);
    assert.strictEqual(frames[0].instructionPointerReference, 'c:0x0000');

    let stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [b29.id]);
    stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [b32.id]);
    frames = await top(dc);
    assert.strictEqual(frames[0].name, 'main');
    assert.strictEqual(frames[0].line, 32);
    assert.strictEqual(frames[0].source.path, helloC);

    // Variables of each kind: the C local, the register window, the SFRs.
    const locals = await variables(dc, frames[0].id, 'Locals');
    const i = locals.vars.find(v => v.name === 'i');
    assert.ok(i && /^1\b/.test(i.value), JSON.stringify(locals.vars));
    const scopes = (await dc.scopesRequest({ frameId: frames[0].id })).body.scopes.map(s => s.name);
    const regScope = scopes.find(n => /^Reg/.test(n));
    assert.ok(regScope, 'a register group among ' + scopes.join(', '));
    const regs = await variables(dc, frames[0].id, regScope);
    assert.ok(regs.vars.some(v => v.name === 'R7' && v.value === '0x01'), JSON.stringify(regs.vars));  // i lives in R7
    const sys = await variables(dc, frames[0].id, 'Sys');
    assert.ok(sys.vars.some(v => v.name === 'PC'), JSON.stringify(sys.vars));
    const sfrs = await variables(dc, frames[0].id, 'SFRs');
    const scon = sfrs.vars.find(v => v.name === 'SCON');
    assert.strictEqual(scon && scon.value, '0x52');  // mode 1, TI set

    // Memory: xdata written and read back; a bad space is an error.
    await dc.customRequest('writeMemory', { memoryReference: 'x:0x0100', data: Buffer.from([0xde, 0xad, 0xbe, 0xef]).toString('base64') });
    const mem = await dc.customRequest('readMemory', { memoryReference: 'x:0x0100', offset: 0, count: 4 });
    assert.deepStrictEqual([...Buffer.from(mem.body.data, 'base64')], [0xde, 0xad, 0xbe, 0xef]);
    assert.strictEqual(mem.body.address, 'x:0x0100');
    await assert.rejects(dc.customRequest('readMemory', { memoryReference: 'q:0x0100', count: 1 }));

    // setVariable: i = 2 makes the program print "#2" first; a register takes a value too.
    const set = await dc.setVariableRequest({ variablesReference: locals.ref, name: 'i', value: '2' });
    assert.match(set.body.value, /^2\b/);
    const setB = await dc.setVariableRequest({ variablesReference: sys.ref, name: 'B', value: '0x5A' });
    assert.match(setB.body.value, /5A/i);
    assert.match((await dc.evaluateRequest({ expression: 'i', context: 'watch', frameId: frames[0].id })).body.result, /^2\b/);
    const info = await dc.evaluateRequest({ expression: 'info line', context: 'repl' });
    assert.match(info.body.result, /Line 32/);

    // Steps: over the call, into putch, out again; an instruction step.
    await stoppedBy(dc, () => dc.nextRequest({ threadId: 1 }), 'step');
    assert.strictEqual((await top(dc))[0].line, 33);
    await stoppedBy(dc, () => dc.stepInRequest({ threadId: 1 }), 'step');
    frames = await top(dc);
    assert.strictEqual(frames[0].name, 'putch');
    assert.strictEqual(frames[1].name, 'main');
    await stoppedBy(dc, () => dc.stepOutRequest({ threadId: 1 }), 'step');
    frames = await top(dc);
    assert.strictEqual(frames[0].name, 'main');
    const before = frames[0].instructionPointerReference;
    await stoppedBy(dc, () => dc.stepInRequest({ threadId: 1, granularity: 'instruction' }), 'step');
    assert.notStrictEqual((await top(dc))[0].instructionPointerReference, before);

    const dis = await dc.disassembleRequest({ memoryReference: 'c:0x0000', instructionCount: 4 });
    assert.strictEqual(dis.body.instructions.length, 4);
    assert.match(dis.body.instructions[0].instruction, /^L?JMP/);

    // No breakpoints: the program prints its lines and loops; pause stops it there.
    await dc.setBreakpointsRequest({ source: { path: helloC }, breakpoints: [] });
    await dc.continueRequest({ threadId: 1 });
    await waitFor(() => output.some(o => o.category === 'stdout' && o.output === 'Hello from the 8051 #3\n'), 'the third line');
    await assert.rejects(dc.stackTraceRequest({ threadId: 1 }), /running/);
    await stoppedBy(dc, () => dc.pauseRequest({ threadId: 1 }), 'pause');
    frames = await top(dc);
    // The endless loop is SJMP 0x00D4, which the compiler counts to line 31.
    assert.strictEqual(frames[0].instructionPointerReference, 'c:0x00D4', JSON.stringify(frames[0]));
    const printed = output.filter(o => o.category === 'stdout').map(o => o.output);
    assert.deepStrictEqual(printed, ['Hello from the 8051 #2\n', 'Hello from the 8051 #3\n']);

    // restart is a target reset; an instruction breakpoint and a hit count after it.
    await stoppedBy(dc, () => dc.restartRequest({}), 'entry');
    assert.strictEqual((await top(dc))[0].instructionPointerReference, 'c:0x0000');
    const ib = await dc.customRequest('setInstructionBreakpoints', { breakpoints: [{ instructionReference: b29.instructionReference }] });
    assert.ok(ib.body.breakpoints[0].verified, JSON.stringify(ib.body));
    stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [ib.body.breakpoints[0].id]);
    const counted = await dc.setBreakpointsRequest({ source: { path: helloC }, breakpoints: [{ line: 33, hitCondition: '2' }, { line: 34, condition: 'i == 2' }] });
    assert.ok(counted.body.breakpoints[0].verified);
    assert.strictEqual(counted.body.breakpoints[1].verified, false);  // conditions are not offered
    await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.strictEqual((await top(dc))[0].line, 33);
    assert.match((await dc.evaluateRequest({ expression: 'i', context: 'hover' })).body.result, /^2\b/);

    await dc.disconnectRequest({});
  } catch (e) {
    console.error('output so far:\n' + output.map(o => `[${o.category}] ${o.output}`).join(''));
    throw e;
  } finally {
    dc.stopAdapter();
  }
}

// Requests out of order and unknown ones get error responses; the adapter carries on.
async function outOfOrder() {
  const dc = client();
  await dc.start();
  try {
    await assert.rejects(dc.launchRequest({ program }), /initialize/);
    await dc.initializeRequest({ adapterID: 'qmx' });
    await assert.rejects(dc.continueRequest({ threadId: 1 }), /launch/);
    await assert.rejects(dc.customRequest('frobnicate'), /does not support/);
    await assert.rejects(dc.launchRequest({ program, variant: 'plc' }), /variant/);
    await assert.rejects(dc.launchRequest({ program: path.join(root, 'examples', 'hello.c'), variant }), /Intel HEX|hello\.c/);
    // attach: a session without a load; the symbols alone give the breakpoints their lines.
    await dc.attachRequest({ variant, symbols: path.join(root, 'examples', 'hello.cdb'), stopOnEntry: true });
    await assert.rejects(dc.launchRequest({ program, variant }), /already open/);
    const bps = await dc.setBreakpointsRequest({ source: { path: helloC }, breakpoints: [{ line: 32 }] });
    assert.ok(bps.body.breakpoints[0].verified && bps.body.breakpoints[0].line === 32, JSON.stringify(bps.body));
    await dc.disconnectRequest({});
  } finally {
    dc.stopAdapter();
  }
}

// An emulator that goes away: the session ends with a terminated event and says why.
async function lostEmulator() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qmx-dap-'));
  const link = path.join(dir, 'com');
  const server = cp.spawn(emu, ['--variant', variant, '--link', link], { stdio: 'ignore' });
  const dc = client();
  try {
    await waitFor(() => fs.existsSync(link), 'qmx-emu to come up');
    await dc.start();
    const output = collectOutput(dc);
    await dc.initializeRequest({ adapterID: 'qmx' });
    await dc.launchRequest({ program, variant, port: link, stopOnEntry: true });
    await stoppedBy(dc, () => dc.configurationDoneRequest(), 'entry');
    const started = Date.now();
    const terminated = dc.waitForEvent('terminated', 5000);
    server.kill('SIGKILL');
    await terminated;
    assert.ok(Date.now() - started < 5000);
    assert.ok(output.some(o => /link is lost/.test(o.output)), JSON.stringify(output));
    await assert.rejects(dc.continueRequest({ threadId: 1 }), /ended/);
    await dc.disconnectRequest({});
  } finally {
    server.kill('SIGKILL');
    dc.stopAdapter();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// --port: one client on the loopback, a malformed frame answered, the adapter gone after disconnect.
async function overTcp() {
  const net = require('net');
  const port = 20000 + (process.pid % 20000);
  const adapter = cp.spawn(dap, ['--port', String(port)], { stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise(resolve => adapter.on('exit', code => resolve(code)));
  try {
    await new Promise(resolve => adapter.stderr.once('data', resolve));  // "waiting for a client"
    const socket = net.connect(port, '127.0.0.1');
    await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
    let received = '';
    socket.on('data', d => { received += d; });
    const frame = o => { const b = JSON.stringify(o); return `Content-Length: ${Buffer.byteLength(b)}\r\n\r\n${b}`; };
    socket.write(frame({ seq: 1, type: 'request', command: 'initialize', arguments: {} }));
    socket.write('Content-Length: many\r\n\r\n');
    socket.write(frame({ seq: 2, type: 'request', command: 'disconnect' }));
    assert.strictEqual(await Promise.race([exited, new Promise(r => setTimeout(() => r('still running'), 5000))]), 0);
    const bodies = received.split(/Content-Length: \d+\r\n\r\n/).filter(Boolean).map(b => JSON.parse(b));
    assert.deepStrictEqual(bodies.map(b => [b.command, b.success]), [['initialize', true], ['', false], ['disconnect', true]]);
    assert.match(bodies[1].message, /Content-Length/);
    socket.destroy();
  } finally {
    adapter.kill('SIGKILL');
  }
}

(async () => {
  for (const [name, test] of [['full session', fullSession], ['out of order', outOfOrder], ['lost emulator', lostEmulator],
                              ['over tcp', overTcp]]) {
    try {
      await test();
      console.log('ok - ' + name);
    } catch (e) {
      console.log('not ok - ' + name);
      console.error(e);
      process.exitCode = 1;
    }
  }
})();
