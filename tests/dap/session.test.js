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

// A session of its own: the client started, its output events collected, what arrived shown
// when the session fails, and the adapter stopped at the end.
async function withClient(session) {
  const dc = client();
  await dc.start();
  const output = collectOutput(dc);
  try {
    await session(dc, output);
  } catch (e) {
    console.error('output so far:\n' + output.map(o => `[${o.category}] ${o.output}`).join(''));
    throw e;
  } finally {
    dc.stopAdapter();
  }
}

// launch -> entry -> breakpoint by line -> stack, variables, memory, setVariable -> steps ->
// pause of the endless loop -> target output -> disconnect.
async function fullSession() {
  await withClient(async (dc, output) => {
    const init = await dc.initializeRequest({ adapterID: 'qmx', linesStartAt1: true, columnsStartAt1: true });
    assert.strictEqual(init.body.supportsDataBreakpoints, true);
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
    assert.strictEqual(frames[0].name, 'main()');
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
    // An SFR takes a new value like a variable, and shows it without repeating its name.
    const p1 = await dc.setVariableRequest({ variablesReference: sfrs.ref, name: 'P1', value: '0x5A' });
    assert.match(p1.body.value, /^0x5A$/i);
    assert.match((await dc.evaluateRequest({ expression: 'P1', context: 'watch', frameId: frames[0].id })).body.result, /^90\b/);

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
    // The Debug Console: a bare line is C, "-exec" runs a qmx-debug command.
    assert.match((await dc.evaluateRequest({ expression: 'i + 1', context: 'repl', frameId: frames[0].id })).body.result, /^3\b/);
    const info = await dc.evaluateRequest({ expression: '-exec info line', context: 'repl' });
    assert.match(info.body.result, /Line 32/);
    await assert.rejects(dc.evaluateRequest({ expression: 'info line', context: 'repl' }));

    // Steps: over the call, into putch, out again; an instruction step.
    await stoppedBy(dc, () => dc.nextRequest({ threadId: 1 }), 'step');
    assert.strictEqual((await top(dc))[0].line, 33);
    await stoppedBy(dc, () => dc.stepInRequest({ threadId: 1 }), 'step');
    frames = await top(dc);
    assert.match(frames[0].name, /^putch\(/);
    assert.strictEqual(frames[1].name, 'main()');
    await stoppedBy(dc, () => dc.stepOutRequest({ threadId: 1 }), 'step');
    frames = await top(dc);
    assert.strictEqual(frames[0].name, 'main()');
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
    stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'instruction breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [ib.body.breakpoints[0].id]);
    const counted = await dc.setBreakpointsRequest({ source: { path: helloC }, breakpoints: [{ line: 33, hitCondition: '2' }, { line: 32, condition: 'i == 3' }] });
    assert.ok(counted.body.breakpoints.every(b => b.verified), JSON.stringify(counted.body));
    await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.strictEqual((await top(dc))[0].line, 33);
    assert.match((await dc.evaluateRequest({ expression: 'i', context: 'hover' })).body.result, /^2\b/);
    stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [counted.body.breakpoints[1].id]);
    assert.strictEqual((await top(dc))[0].line, 32);
    assert.match((await dc.evaluateRequest({ expression: 'i', context: 'hover' })).body.result, /^3\b/);

    await dc.disconnectRequest({});
  });
}

// examples/types.c: host-side conditions and logpoints, a function breakpoint and the value
// a step out returns, value trees of a struct, an array and a pointer with their memory,
// restart without a stop on entry, and a continue from a breakpoint in the timer interrupt.
async function typesSession() {
  await withClient(async (dc, output) => {
    const console_ = () => output.filter(o => o.category === 'console').map(o => o.output);
    const program = path.join(root, 'examples', 'types.ihx');
    const typesC = path.join(root, 'examples', 'types.c');
    const init = await dc.initializeRequest({ adapterID: 'qmx' });
    for (const cap of ['supportsConditionalBreakpoints', 'supportsHitConditionalBreakpoints', 'supportsLogPoints',
                       'supportsSetVariable', 'supportsSetExpression'])
      assert.strictEqual(init.body[cap], true, cap);
    await Promise.all([dc.waitForEvent('initialized'), dc.launchRequest({ program, variant, stopOnEntry: true })]);
    // In main's loop: line 51 stops only when i == 2 (the third pass), line 52 logs each pass.
    const bps = await dc.setBreakpointsRequest({ source: { path: typesC },
      breakpoints: [{ line: 51, condition: 'i == 2' }, { line: 52, logMessage: 'pass {path[i].x}' }, { line: 53, condition: 'no_such_name' }] });
    const [cond, log, bad] = bps.body.breakpoints;
    assert.ok(cond.verified && log.verified, JSON.stringify(bps.body));
    assert.ok(!bad.verified && /no_such_name/.test(bad.message), JSON.stringify(bad));
    const fb = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'sum' }] });
    assert.ok(fb.body.breakpoints[0].verified, JSON.stringify(fb.body));
    await stoppedBy(dc, () => dc.configurationDoneRequest(), 'entry');

    let stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [cond.id]);
    let frames = await top(dc);
    assert.strictEqual(frames[0].line, 51);
    assert.match((await dc.evaluateRequest({ expression: 'i', context: 'watch', frameId: frames[0].id })).body.result, /^2\b/);
    assert.deepStrictEqual(console_().filter(l => /^pass/.test(l)), ['pass 0\n', 'pass 10\n']);

    // The logpoint logs once more and goes on; sum's breakpoint names its arguments.
    stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'function breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [fb.body.breakpoints[0].id]);
    assert.deepStrictEqual(console_().filter(l => /^pass/.test(l)), ['pass 0\n', 'pass 10\n', 'pass 20\n']);
    // The breakpoint is after the function's prologue, at its first statement: the
    // arguments are in place.
    frames = await top(dc);
    assert.strictEqual(frames[0].line, 32);
    assert.strictEqual(frames[0].name, 'sum(a=3, b=20)');
    assert.strictEqual(frames[1].name, 'main()');
    const hex = (await dc.stackTraceRequest({ threadId: 1, format: { hex: true } })).body.stackFrames;
    assert.strictEqual(hex[0].name, 'sum(a=0x0003, b=0x0014)');
    await stoppedBy(dc, () => dc.stepOutRequest({ threadId: 1 }), 'step');
    assert.ok(console_().some(l => /returned.*23/.test(l)), JSON.stringify(console_()));
    frames = await top(dc);
    assert.strictEqual(frames[0].name, 'main()');
    const afterReturn = await variables(dc, frames[0].id, 'Locals');
    assert.ok(afterReturn.vars.some(v => /returned/.test(v.name) && /^23\b/.test(v.value)), JSON.stringify(afterReturn.vars));

    // Globals: the program's variables only, not the SFRs or the compiler's temporaries.
    const globals = await variables(dc, frames[0].id, 'Globals');
    const byName = name => globals.vars.find(v => v.name === name);
    assert.ok(!globals.vars.some(v => /^(P0|TL0|sloc\d+)$/.test(v.name)), JSON.stringify(globals.vars.map(v => v.name)));
    const children = async (v, args = {}) => (await dc.variablesRequest({ variablesReference: v.variablesReference, ...args })).body.variables;
    const origin = byName('origin');
    assert.strictEqual(origin.type, 'struct point');
    assert.strictEqual(origin.namedVariables, 3);
    const members = await children(origin);
    assert.deepStrictEqual(members.map(m => [m.name, m.evaluateName]),
                           [['x', 'origin.x'], ['tag', 'origin.tag'], ['name', 'origin.name']]);
    assert.match(members[0].value, /^3\b/);
    assert.strictEqual(members[2].indexedVariables, 4);
    const letters = await children(members[2], { filter: 'indexed', start: 1, count: 2 });
    assert.deepStrictEqual(letters.map(l => l.name), ['[1]', '[2]']);
    assert.match(letters[0].value, /'r'/);
    assert.deepStrictEqual(await children(members[2], { filter: 'named' }), []);
    assert.match((await children(origin, { format: { hex: true } }))[0].value, /^0x0*3$/);
    // The struct's memory reference opens its bytes: x (3, little-endian), tag, "org".
    const bytes = await dc.customRequest('readMemory', { memoryReference: origin.memoryReference, count: 7 });
    assert.deepStrictEqual([...Buffer.from(bytes.body.data, 'base64')], [3, 0, 0x6f, 0x6f, 0x72, 0x67, 0]);

    const pathVar = byName('path');
    assert.strictEqual(pathVar.indexedVariables, 3);
    assert.match(pathVar.memoryReference, /^x:0x[0-9A-F]{4}$/);
    const second = (await children(pathVar))[1];
    const fields = await children(second);
    assert.strictEqual(fields[1].evaluateName, 'path[1].tag');
    assert.match(fields[1].value, /'b'/);
    // A member set through its container's reference, and an expression set by name.
    const set = await dc.setVariableRequest({ variablesReference: second.variablesReference, name: 'x', value: '-5' });
    assert.match(set.body.value, /^-5\b/);
    assert.match((await dc.evaluateRequest({ expression: 'path[1].x', context: 'watch' })).body.result, /^-5\b/);
    const setExpr = await dc.customRequest('setExpression', { expression: 'path[2].tag', value: "'z'" });
    assert.match(setExpr.body.value, /'z'/);

    // A pointer expands to its target, whose memory is the xdata it points at.
    const xptr = byName('xptr');
    const [target] = await children(xptr);
    assert.strictEqual(target.evaluateName, '*xptr');
    const pointed = await dc.customRequest('readMemory', { memoryReference: target.memoryReference, count: 1 });
    assert.deepStrictEqual([...Buffer.from(pointed.body.data, 'base64')], [0x62]);  // path[1].tag, 'b'
    const viaOffset = await dc.customRequest('readMemory', { memoryReference: pathVar.memoryReference, offset: 7 + 2, count: 1 });
    assert.deepStrictEqual([...Buffer.from(viaOffset.body.data, 'base64')], [0x62]);

    // The Debug Console: a bare C expression expands like a variable; -exec runs a command.
    const repl = await dc.evaluateRequest({ expression: 'origin', context: 'repl' });
    assert.strictEqual(repl.body.namedVariables, 3);
    assert.match((await dc.evaluateRequest({ expression: '-exec print/x origin.x', context: 'repl' })).body.result, /0x0*3/);
    await assert.rejects(dc.evaluateRequest({ expression: '-exec frobnicate', context: 'repl' }));

    // restart without a stop on entry: the next stop is a real one.
    await dc.setBreakpointsRequest({ source: { path: typesC }, breakpoints: [{ line: 47 }] });
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    const stops = [];
    dc.on('stopped', e => stops.push(e.body.reason));
    await stoppedBy(dc, () => dc.restartRequest({ arguments: { program, variant, stopOnEntry: false } }), 'breakpoint');
    assert.deepStrictEqual(stops, ['breakpoint']);
    assert.strictEqual((await top(dc))[0].line, 47);

    // The timer interrupt: each continue from its breakpoint ends on it again. QmxBond cannot
    // run from inside the routine; the adapter says yes to its driver's question and runs on.
    const isr = (await dc.setBreakpointsRequest({ source: { path: typesC }, breakpoints: [{ line: 39 }] })).body.breakpoints[0];
    stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [isr.id]);
    assert.strictEqual((await top(dc))[0].name, 'timer0_isr()');
    stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [isr.id]);
    assert.strictEqual((await top(dc))[0].line, 39);
    if (variant === 'bond') assert.ok(console_().some(l => /Step out from ISR/.test(l)), JSON.stringify(console_()));
    // A run command from the Debug Console runs on like the editor's own: continued, then stopped.
    const continued = dc.waitForEvent('continued');
    const pc = (await top(dc))[0].instructionPointerReference;
    await stoppedBy(dc, () => dc.evaluateRequest({ expression: '-exec stepi', context: 'repl' }), 'step');
    await continued;
    assert.notStrictEqual((await top(dc))[0].instructionPointerReference, pc);
    await dc.disconnectRequest({});
  });
}

// examples/arith.c: the file's statics are Globals, readable and settable, from main.
async function staticsSession() {
  await withClient(async (dc, output) => {
    await dc.initializeRequest({ adapterID: 'qmx' });
    await Promise.all([dc.waitForEvent('initialized'),
                       dc.launchRequest({ program: path.join(root, 'examples', 'arith.ihx'), variant, stopOnEntry: true })]);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'main' }] });
    await stoppedBy(dc, () => dc.configurationDoneRequest(), 'entry');
    await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'function breakpoint');
    const frames = await top(dc);
    const globals = await variables(dc, frames[0].id, 'Globals');
    const byName = name => globals.vars.find(v => v.name === name);
    assert.match(byName('a8').value, /^200\b/, JSON.stringify(globals.vars.map(v => v.name)));
    assert.match(byName('s16').value, /^-12345$/);
    const set = await dc.setVariableRequest({ variablesReference: globals.ref, name: 'b8', value: '9' });
    assert.match(set.body.value, /^9\b/);
    assert.match((await dc.evaluateRequest({ expression: 'b8 * 2', context: 'watch', frameId: frames[0].id })).body.result, /^18$/);
    await dc.disconnectRequest({});
  });
}

// The Debug Console while the target runs types into its UART; -exec send queues text for it
// while it is stopped.
async function targetInput() {
  await withClient(async (dc, output) => {
    const program = path.join(root, 'examples', 'echo.ihx');
    const echoC = path.join(root, 'examples', 'echo.c');
    await dc.initializeRequest({ adapterID: 'qmx' });
    await Promise.all([dc.waitForEvent('initialized'), dc.launchRequest({ program, variant, stopOnEntry: true })]);
    const lineDone = (await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'line_done' }] })).body.breakpoints[0];
    await stoppedBy(dc, () => dc.configurationDoneRequest(), 'entry');
    await dc.evaluateRequest({ expression: '-exec send first\\r', context: 'repl' });
    let stop = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'function breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [lineDone.id]);
    await waitFor(() => output.some(o => o.output.includes('FIRST')), 'the echo of "first"');
    // Running now: a console line goes to the target, and a watch is refused.
    const [again] = await Promise.all([dc.waitForEvent('stopped'), (async () => {
      await dc.continueRequest({ threadId: 1 });
      await assert.rejects(dc.evaluateRequest({ expression: 'lines', context: 'watch' }));
      await dc.evaluateRequest({ expression: 'second line', context: 'repl' });
    })()]);
    assert.deepStrictEqual(again.body.hitBreakpointIds, [lineDone.id]);
    await waitFor(() => output.some(o => o.output.includes('SECOND LINE')), 'the echo of "second line"');
    const frames = await top(dc);
    assert.match((await dc.evaluateRequest({ expression: 'lines', context: 'repl', frameId: frames[0].id })).body.result, /^1\b/);
    assert.strictEqual(path.basename(frames[0].source.path), path.basename(echoC));

    // A data breakpoint on `lines`: the next write to it stops the target, with both values.
    const info = await dc.customRequest('dataBreakpointInfo', { name: 'lines', frameId: frames[0].id });
    assert.strictEqual(info.body.dataId, 'lines');
    assert.deepStrictEqual(info.body.accessTypes, ['write']);
    const db = (await dc.customRequest('setDataBreakpoints', { breakpoints: [{ dataId: 'lines', accessType: 'write' }] })).body.breakpoints[0];
    assert.ok(db.verified, JSON.stringify(db));
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    const data = await stoppedBy(dc, () => dc.continueRequest({ threadId: 1 }), 'data breakpoint');
    assert.deepStrictEqual(data.body.hitBreakpointIds, [db.id]);
    assert.match(data.body.description, /Old value = 1 .*new value = 2 /);
    assert.strictEqual((await top(dc))[0].name.replace(/\(.*/, ''), 'line_done');
    await dc.disconnectRequest({});
  });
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

// A test that waits on nothing left to happen would end the process quietly: every test must
// have reported.
let reported = 0;
const tests = 7;
process.on('exit', () => {
  if (reported !== tests) {
    console.log('not ok - ' + (tests - reported) + ' test(s) never finished');
    process.exitCode = 1;
  }
});

(async () => {
  for (const [name, test] of [['full session', fullSession], ['types', typesSession], ['statics', staticsSession],
                              ['target input', targetInput],
                              ['out of order', outOfOrder],
                              ['lost emulator', lostEmulator], ['over tcp', overTcp]]) {
    try {
      await test();
      console.log('ok - ' + name);
    } catch (e) {
      console.log('not ok - ' + name);
      console.error(e);
      process.exitCode = 1;
    }
    reported++;
  }
})();
