#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/ (run from anywhere; the files are committed).

Seeds are real traffic: option strings the driver stores, Intel HEX from examples/, request
frames the driver sends, and emulator replies laid out as the driver-replies target reads
them ([length][bytes] per write of the driver)."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def put(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def ck(frame):
    return bytes(frame) + bytes([(-sum(frame)) & 0xFF])


def read_req(space, address, count):
    return ck([0x04, space, address >> 8, address & 0xFF, count & 0xFF])


def write_req(space, address, data):
    return ck([0x02, space, address >> 8, address & 0xFF, len(data) & 0xFF] + list(data))


def go_req(pc):
    return ck([0x08, 0x00, 0x01, 0x05, pc >> 8, pc & 0xFF, 0, 0, 0])


def data_reply(payload):
    return ck([0x02] + list(payload))


def ack(status=0, r1=0, r2=0, r3=0, r4=0):
    return bytes([0x06, status, r1, r2, r3, r4, 0x04])


# ---- Option strings -------------------------------------------------------------------------
for name, text in [
    ('default', '-S1 -B115200 -O1792 -E0 -F0 -G0'),
    ('std', '-S2 -B9600 -O7 -E12'),
    ('config', '-S2 -B57600 -O1799 -E44 -F255 -G16'),
    ('odd', '-O7 -B+1200 junk -Q5 --S4 -S-2 -O-1'),
    ('wide', '-S4294967297 -B99999999999 -E300 -F-1'),
]:
    put('fuzz_option_string', name, text)

# ---- Intel HEX ------------------------------------------------------------------------------
hello = open(os.path.join(TOP, 'examples', 'hello.ihx')).read()
put('fuzz_ihex', 'hello', hello)
timer = open(os.path.join(TOP, 'examples', 'timer.ihx')).read()
put('fuzz_ihex', 'timer', timer)
put('fuzz_ihex', 'segments',
    ':020000021000EC\n:10FFF800000102030405060708090A0B0C0D0E0F00\n:0400000300001234B3\n:00000001FF\n')
put('fuzz_ihex', 'linear',
    ':020000040001F9\n:0300000001020300F7\n:04000005000000CD2A\n:00000001FF\n')
put('fuzz_ihex', 'crlf', ':0300300002337A1E\r\n:00000001FF\r\n')

# ---- Emulator requests ([control] then the stream) ------------------------------------------
config = write_req(0x07, 0x0000, [0] * 20)
connect = bytes([0x11, 0x11, 0x11, 0x11]) + bytes([0x10, 0x02, 0xEE]) + config
put('fuzz_emulator', 'session', bytes([0x00]) + connect + read_req(0x00, 0, 0) +
    read_req(0x02, 0x0010, 16) + read_req(0x05, 0x0000, 0) + read_req(0x07, 0x20, 5) +
    bytes([0x08, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xF7]) + bytes([0x0C, 0xF4]) + bytes([0x10, 0x03, 0xED]))
program = [0x75, 0x99, 0x41, 0x74, 0x05, 0x80, 0xFE]  # MOV SBUF,#'A'; MOV A,#5; SJMP $
put('fuzz_emulator', 'run', bytes([0x03]) + write_req(0x05, 0x0000, program) +
    ck([0x06, 0, 0, 0, 0x00, 0x05]) + go_req(0) + bytes([0x11] * 6) + bytes([0x1B]) +
    ck([0x06, 0x03, 0x80, 0x00, 0x00, 0x00]) + go_req(0) + bytes([0x11, 0x11, 0x1B]))
put('fuzz_emulator', 'std_writes', bytes([0x21]) + bytes([0x11, 0x1B]) +
    write_req(0x01, 0x0030, [1, 2, 3, 4]) + write_req(0x04, 0x00D0, [0x18]) +
    write_req(0x00, 0x1234, []) + write_req(0x07, 0x0000, [0x40]) + read_req(0x01, 0x0030, 4) +
    bytes([0x02, 0x02, 0x00]))  # a frame cut short
put('fuzz_emulator', 'idle', bytes([0xA1]) + write_req(0x05, 0x0000, [0x43, 0x87, 0x01, 0x80, 0xFE]) +
    go_req(0) + bytes([0x11, 0x11]) + bytes([0x0C, 0xF4]) + write_req(0x02, 0xFFFE, [0] * 255))

# ---- Driver replies (byte 0 variant, byte 1 first command, then pieces) ------
def pieces(*replies):
    out = b''
    for r in replies:
        r = bytes(r)
        while len(r) >= 255:  # a piece of 255 goes on with the next one
            out += bytes([255]) + r[:255]
            r = r[255:]
        out += bytes([len(r)]) + r
    return out


handshake = pieces([0x00], [0xFF])
identify = pieces([0x10, 0x00, ord('2'), ord('.'), ord('1'), ord('0'), 0x00])
registers_reply = bytes([0x02, 0x12, 0x34] + list(range(8)) + [0x00, 0x10, 0x00, 0x20, 0x00])
registers_reply = registers_reply + bytes([(-sum(registers_reply) - 7) & 0xFF])
registers_reply = registers_reply[:-1] + bytes([0xAA, 0xBB, 0xCC, 0xDD, 0x07]) + registers_reply[-1:]
for variant, tag in [(0, 'bond'), (1, 'std')]:
    put('fuzz_driver_replies', 'reads_' + tag, bytes([variant, 0]) + pieces(
        data_reply([0x00, 0x20]),                # ReadPc
        data_reply(list(range(16))),             # ReadXdata
        data_reply([0xFF] * 255 + [0x00]),        # ReadCode (256)
        data_reply([0x00, 0x20]), data_reply([0] * 5), registers_reply))
    put('fuzz_driver_replies', 'run_' + tag, bytes([variant, 6]) + pieces(
        ack(0, 0x00, 0x21, 0, 0),                # step
        *([data_reply([0, 0, 0, 0])] if variant == 0 else []),
        ack(0), b'H', b'i', b'\r', b'\n', [0xFF]))  # go, text, stop
    put('fuzz_driver_replies', 'reconnect_' + tag, bytes([variant, 9]) +
        handshake + identify + pieces(ack(0)) + pieces([], [], []) + handshake + identify + pieces(ack(0)))
put('fuzz_driver_replies', 'nak', bytes([0, 10]) + pieces(ack(2), ack(0), ack(4), ack(0), ack(1)))
put('fuzz_driver_replies', 'garbage', bytes([1, 3]) + pieces([0x02, 0x99], [0x06, 0x00], [0x15] * 20))

# ---- Debugger input -------------------------------------------------------------------------
for name, text in [
    ('examine', 'x/16xb c:0x1234'),
    ('print', 'print d:SCON i:0x80 x:256 p:0xFF'),
    ('break', 'b 0x0100 "echo hi"'),
    ('ambiguous', 'd'),
    ('format', 'x/4i 0x10'),
    ('numbers', '0 0x 0X1f 4294967295 4294967296 007'),
    ('expression', 'o.n[1] + *xp->p - a[2].x * 3 / (r - 1)'),
    ('pointers', "*ip &a[1] cp[4] xp->x k z -f 'A' $pc"),
]:
    put('fuzz_debugger_values', name, text)

# ---- SDCC debug files and linker maps ---------------------------------------------------------
for name in ('hello', 'types'):
    put('fuzz_cdb', name, open(os.path.join(TOP, 'examples', name + '.cdb')).read())
# timer without its assembler lines and SFR symbols: the records that differ
timer_cdb = open(os.path.join(TOP, 'examples', 'timer.cdb')).read().splitlines(True)
put('fuzz_cdb', 'timer', ''.join(l for l in timer_cdb if not l.startswith(('L:A$', 'S:G$P', 'S:G$T'))))
put('fuzz_cdb', 'map', open(os.path.join(TOP, 'tests', 'tools', 'cdb', 'data', 'types.map')).read()[:6000])

# qmx-dap: framed requests (first byte: how the stream is cut into reads)
def dap_frame(message):
    body = json.dumps(message)
    return 'Content-Length: %d\r\n\r\n%s' % (len(body), body)


def dap_put(name, text):
    put('fuzz_dap', name, b'\x07' + text.encode())


dap_put('initialize', dap_frame({"seq": 1, "type": "request", "command": "initialize", "arguments": {"adapterID": "qmx"}}) +
        dap_frame({"seq": 2, "type": "request", "command": "threads"}))
dap_put('out_of_order', dap_frame({"seq": 1, "type": "request", "command": "continue", "arguments": {"threadId": 1}}) +
        dap_frame({"seq": 2, "type": "request", "command": "setBreakpoints",
                   "arguments": {"source": {"path": "a.c"}, "breakpoints": [{"line": 3}]}}))
dap_put('bad_frames', 'Content-Length: x\r\n\r\n{}' + 'junk\r\n\r\n' +
        dap_frame({"seq": 1, "type": "request", "command": "frobnicate"}) + 'Content-Length: 3\r\n\r\n[1]')
dap_put('disconnect', dap_frame({"seq": 1, "type": "request", "command": "initialize"}) +
        dap_frame({"seq": 2, "type": "request", "command": "evaluate", "arguments": {"expression": "i", "context": "repl"}}) +
        dap_frame({"seq": 3, "type": "request", "command": "disconnect"}))
