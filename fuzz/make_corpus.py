#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into fuzz/corpus/<target>/.

The input formats are described at the top of each harness. Run from
anywhere; the old seeds of each target are replaced. The replay tests check
that the seeds still reach what they are meant to reach.
"""
import json
import os
import shutil
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def crc16(data):
    """Modbus CRC-16, high byte first on the wire as the library frames it."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def write(target, seeds):
    out = os.path.join(ROOT, target)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


# --- SPModbus exchanges -----------------------------------------------------
FC_INDEX = {1: 0, 2: 1, 3: 2, 4: 3, 5: 4, 6: 5, 15: 6, 16: 7}
RAW, KEEP = 0x08, 0x10


def chunking(mode):
    return mode << 5


def exchange(fc, addr, field, reply, flags=0):
    """One record: request fc(addr, field), then the reply (CRC appended by
    the harness unless RAW is in flags)."""
    assert len(reply) <= 255
    op = FC_INDEX[fc] | flags
    return bytes([op]) + struct.pack(">Hh", addr, field) + bytes([len(reply)]) + bytes(reply)


SLAVE1, BROADCAST, SLAVE17, SLAVE247 = b"\x00", b"\x01", b"\x02", b"\x03"


def regs(n, start=0):
    out = []
    for i in range(n):
        out += [(start + i) >> 8 & 0xFF, (start + i) & 0xFF]
    return out


def modbus_seeds():
    ok = {
        1: exchange(1, 0x13, 10, [1, 1, 2, 0x35, 0x01]),
        2: exchange(2, 0, 16, [1, 2, 2, 0xAA, 0x55]),
        3: exchange(3, 0, 10, [1, 3, 20] + regs(10, 0x100)),
        4: exchange(4, 8, 2, [1, 4, 4, 0, 1, 0, 2]),
        5: exchange(5, 0xAC, 1, [1, 5, 0, 0xAC, 0xFF, 0]),
        6: exchange(6, 1, 3, [1, 6, 0, 1, 0, 3]),
        15: exchange(15, 0x13, 10, [1, 15, 0, 0x13, 0, 10]),
        16: exchange(16, 1, 2, [1, 16, 0, 1, 0, 2]),
    }
    seeds = {"fc%02d_ok.bin" % fc: SLAVE1 + rec for fc, rec in ok.items()}
    # All eight in one input, each chunked differently.
    seeds["all_fc_session.bin"] = SLAVE1 + b"".join(
        bytes([rec[0] | chunking(i % 8)]) + rec[1:] for i, rec in enumerate(ok.values()))
    # The largest of each kind.
    seeds["fc01_max.bin"] = SLAVE1 + exchange(1, 0, 2000, [1, 1, 250] + [0x5A] * 250)
    seeds["fc03_max.bin"] = SLAVE1 + exchange(3, 0, 125, [1, 3, 250] + regs(125))
    seeds["fc15_max.bin"] = SLAVE1 + exchange(15, 0, 1968, [1, 15, 0, 0, 0x07, 0xB0])
    seeds["fc16_max.bin"] = SLAVE1 + exchange(16, 0, 123, [1, 16, 0, 0, 0, 123])
    # Other slaves: a broadcast answered from address 0, slaves 17 and 247.
    seeds["broadcast_fc03.bin"] = BROADCAST + exchange(3, 0, 1, [0, 3, 2, 0x12, 0x34])
    seeds["slave17_fc04.bin"] = SLAVE17 + exchange(4, 0, 1, [17, 4, 2, 0, 9])
    seeds["slave247_fc06.bin"] = SLAVE247 + exchange(6, 2, -1, [247, 6, 0, 2, 0xFF, 0xFF])
    # The same reply twice against one request, the second byte by byte.
    seeds["fc03_second_copy.bin"] = (SLAVE1 + ok[3] +
                                     bytes([ok[3][0] | KEEP | chunking(1)]) + ok[3][1:])
    # Rejections.
    seeds["reject_exception_fc03.bin"] = SLAVE1 + exchange(3, 0, 10, [1, 0x83, 2])
    seeds["reject_exception_fc16.bin"] = SLAVE1 + exchange(16, 1, 2, [1, 0x90, 3])
    seeds["reject_exception_code12.bin"] = SLAVE1 + exchange(1, 0, 8, [1, 0x81, 12])
    seeds["reject_wrong_slave.bin"] = SLAVE1 + exchange(3, 0, 1, [2, 3, 2, 0, 1])
    bad = [1, 3, 2, 0, 1]
    seeds["reject_bad_crc.bin"] = SLAVE1 + exchange(3, 0, 1, bad + [0, 0], RAW)
    seeds["reject_wrong_function.bin"] = SLAVE1 + exchange(3, 0, 1, [1, 4, 2, 0, 1])
    seeds["reject_fc15_quantity.bin"] = SLAVE1 + exchange(15, 0, 10, [1, 15, 0, 0, 0, 11])
    seeds["reject_fc01_byte_count.bin"] = SLAVE1 + exchange(1, 0, 10, [1, 1, 1, 0x35])
    # A whole reply followed by one more byte in the same chunk never completes.
    good6 = [1, 6, 0, 1, 0, 3]
    seeds["trailing_byte_fc06.bin"] = SLAVE1 + exchange(6, 1, 3, good6 + list(crc16(good6)) + [0],
                                                        RAW)
    # Chunked deliveries: byte by byte, chunks of 3, chunks of 7.
    seeds["split_fc03_bytes.bin"] = SLAVE1 + bytes([ok[3][0] | chunking(1)]) + ok[3][1:]
    seeds["split_fc16_3.bin"] = SLAVE1 + bytes([ok[16][0] | chunking(3)]) + ok[16][1:]
    seeds["split_fc04_7.bin"] = SLAVE1 + bytes([ok[4][0] | chunking(7)]) + ok[4][1:]
    # Refused and odd quantities: more than the table, below zero.
    seeds["refused_fc01_2001.bin"] = SLAVE1 + exchange(1, 0, 2001, [1, 1, 251] + [0] * 251)
    seeds["negative_fc01.bin"] = SLAVE1 + exchange(1, 0, -8, [1, 1, 0])
    seeds["negative_fc16.bin"] = SLAVE1 + exchange(16, 0, -1, [1, 16, 0, 0, 0xFF, 0xFF])
    # Bytes before any request, and an empty chunk.
    seeds["before_request.bin"] = SLAVE1 + exchange(3, 0, 1, [1, 3, 2, 0, 1], KEEP) + ok[3]
    seeds["empty_chunk.bin"] = SLAVE1 + exchange(3, 0, 1, [], RAW) + exchange(3, 0, 1, [1, 3, 2, 0, 1], KEEP)
    # Bytes that never complete the reply until the receive buffer overflows.
    junk = bytes([1, 1, 0xF0] + [0x11] * 252)
    seeds["overflow.bin"] = SLAVE1 + exchange(1, 0, 8, list(junk), RAW) + b"".join(
        exchange(1, 0, 8, list(junk), RAW | KEEP) for _ in range(17))
    return seeds


# --- tivu_check_confirmation ------------------------------------------------
def confirmation(req, rsp, flags=0, slave=1):
    return bytes([flags, slave, len(req)]) + bytes(req) + bytes(rsp)


def confirmation_seeds():
    s = {}
    s["fc01.bin"] = confirmation([1, 1, 0, 0x13, 0, 10], [1, 1, 2, 0x35, 1])
    s["fc02.bin"] = confirmation([1, 2, 0, 0, 0, 16], [1, 2, 2, 0xAA, 0x55])
    s["fc03.bin"] = confirmation([1, 3, 0, 0, 0, 10], [1, 3, 20] + regs(10))
    s["fc04.bin"] = confirmation([1, 4, 0, 8, 0, 2], [1, 4, 4, 0, 1, 0, 2])
    s["fc05.bin"] = confirmation([1, 5, 0, 0xAC, 0xFF, 0], [1, 5, 0, 0xAC, 0xFF, 0])
    s["fc06.bin"] = confirmation([1, 6, 0, 1, 0, 3], [1, 6, 0, 1, 0, 3])
    # The length rule wants 6 bytes for FC 7, one more than the 5-byte reply
    # of the Modbus protocol; the seed follows the rule.
    s["fc07.bin"] = confirmation([1, 7, 0, 0, 0, 0], [1, 7, 0x6D, 0])
    s["fc07_protocol_length.bin"] = confirmation([1, 7, 0, 0, 0, 0], [1, 7, 0x6D])
    s["fc15.bin"] = confirmation([1, 15, 0, 0x13, 0, 10, 2, 0xCD, 1], [1, 15, 0, 0x13, 0, 10])
    s["fc16.bin"] = confirmation([1, 16, 0, 1, 0, 2, 4, 0, 10, 1, 2], [1, 16, 0, 1, 0, 2])
    s["fc17.bin"] = confirmation([1, 17, 0, 0, 0, 0], [1, 17, 3, 0xAA, 0xBB, 0xCC])
    s["fc22.bin"] = confirmation([1, 22, 0, 4, 0, 0xF2, 0, 0x25], [1, 22, 0, 4, 0, 0xF2, 0, 0x25])
    s["fc23.bin"] = confirmation([1, 23, 0, 3, 0, 2, 0, 0x10, 0, 1, 2, 0, 0xFF],
                                 [1, 23, 4, 0, 1, 0, 2])
    s["exc_code2.bin"] = confirmation([1, 3, 0, 0, 0, 10], [1, 0x83, 2])
    s["exc_code12.bin"] = confirmation([1, 3, 0, 0, 0, 10], [1, 0x83, 12])
    s["exc_other_function.bin"] = confirmation([1, 3, 0, 0, 0, 10], [1, 0x84, 2])
    s["exc_six_bytes.bin"] = confirmation([1, 3, 0, 0, 0, 10], [1, 0x83, 2, 0])
    s["bad_crc.bin"] = confirmation([1, 3, 0, 0, 0, 1], [1, 3, 2, 0, 1, 0, 0], flags=1)
    s["null_err.bin"] = confirmation([1, 3, 0, 0, 0, 1], [1, 4, 2, 0, 1], flags=2)
    s["other_slave.bin"] = confirmation([1, 3, 0, 0, 0, 1], [2, 3, 2, 0, 1])
    s["broadcast.bin"] = confirmation([0, 3, 0, 0, 0, 1], [0, 3, 2, 0, 1], slave=0)
    s["fc15_quantity.bin"] = confirmation([1, 15, 0, 0, 0, 20, 3, 0, 0, 0], [1, 15, 0, 0, 0, 21])
    s["short_reply.bin"] = confirmation([1, 3, 0, 0, 0, 1], [], flags=1)
    return s


# --- PMBusProtocol ----------------------------------------------------------
REQ_INFO, REQ, REPLY, FILL = 0, 1, 2, 3
P_RAW, P_BAD_LCHECK = 0x04, 0x08


def p_request(cid1, cid2, info=None, n=None):
    if info is None:
        return bytes([REQ, cid1, cid2])
    n = len(info) if n is None else n
    return bytes([REQ_INFO, cid1, cid2]) + struct.pack(">h", n) + bytes(info)


def p_reply(body, flags=0, chunks=0):
    return bytes([REPLY | flags | chunking(chunks), len(body)]) + bytes(body)


def p_fill(count, flags=0):
    return bytes([FILL | flags]) + struct.pack(">H", count)


def pmbus_seeds():
    no_init = b"\x00"
    ok = [0x20, 0x01, 0x40, 0x00, 0x12, 0x34]
    s = {}
    s["request_info.bin"] = no_init + p_request(0x40, 0x43, [0])
    s["request_plain.bin"] = no_init + p_request(0x40, 0x4F)
    s["request_info_503.bin"] = no_init + p_request(0x41, 0x44, [i & 0xFF for i in range(503)])
    s["request_info_504.bin"] = no_init + p_request(0x41, 0x44, [7] * 503, n=504)
    s["request_info_negative.bin"] = no_init + p_request(0x41, 0x44, [], n=-5)
    s["init_version.bin"] = b"\x01" + bytes([33, 5]) + p_request(0x40, 0x4F)
    s["init_text.bin"] = b"\x03" + bytes([34, 9]) + p_request(0x40, 0x43, [1, 2])
    s["reply_ok.bin"] = no_init + p_reply(ok)
    s["reply_ok_bytes.bin"] = no_init + p_reply(ok, chunks=1)
    s["reply_ok_chunks3.bin"] = no_init + p_reply(ok, chunks=3)
    s["reply_no_info.bin"] = no_init + p_reply([0x21, 0x05, 0x40, 0x00])
    s["reply_info_251.bin"] = no_init + p_reply([0x20, 1, 0x42, 0] + [i for i in range(251)])
    s["reply_rtn_02.bin"] = no_init + p_reply([0x20, 1, 0x40, 0x02])
    s["reply_rtn_e5.bin"] = no_init + p_reply([0x20, 1, 0x40, 0xE5, 9])
    s["reply_rtn_07.bin"] = no_init + p_reply([0x20, 1, 0x40, 0x07])
    s["reply_rtn_80.bin"] = no_init + p_reply([0x20, 1, 0x40, 0x80, 1])
    s["reply_bad_lcheck.bin"] = no_init + p_reply(ok, flags=P_BAD_LCHECK)
    s["session.bin"] = (b"\x01" + bytes([32, 1]) + p_request(0x40, 0x43, [0]) + p_reply(ok) +
                        p_request(0x40, 0x4F) + p_reply([0x20, 1, 0x40, 0xE1], chunks=2) +
                        p_request(0x40, 0x44, [1]) + p_reply(ok + [0x56, 0x78], chunks=7))
    text = b"~20014000C0041234FCD8\r"
    s["raw_noise_first.bin"] = no_init + p_reply(b"xx\x7e\x7e" + text, P_RAW)
    s["raw_lower_case.bin"] = no_init + p_reply(text.replace(b"FCD8", b"fcd8"), P_RAW)
    s["raw_two_frames.bin"] = no_init + p_reply(text + text, P_RAW)
    s["raw_cr_cr.bin"] = no_init + p_reply(text[:-1] + b"\r\r", P_RAW)
    s["raw_short.bin"] = no_init + p_reply(b"~ab\r", P_RAW) + p_reply(b"~abc\r", P_RAW) + \
        p_reply(b"\r", P_RAW)
    s["raw_zeros.bin"] = no_init + p_reply(b"~0000\r", P_RAW)
    s["raw_blanks.bin"] = no_init + p_reply(b"~2001  00C004 1-2+FCD8\r", P_RAW)
    # Overflow of a first piece, an exactly full buffer, and an overflow in
    # progress.
    s["overflow_first.bin"] = no_init + p_fill(8193)
    s["overflow_exact_then_more.bin"] = no_init + p_fill(8192) + p_fill(1, P_RAW)
    s["overflow_in_progress.bin"] = no_init + p_fill(100) + p_fill(8093, P_RAW)
    return s


# --- threshold reloads ------------------------------------------------------
def j(value):
    return json.dumps(value, separators=(",", ":")).encode()


def reload_input(header, config, *reloads):
    parts = [config] + list(reloads)
    return bytes([header]) + b"\x00".join(p if isinstance(p, bytes) else j(p) for p in parts)


def reload_seeds():
    all_keys = {"HLimit": 30, "SHLimit": "25", "LLimit": "-5", "SLLimit": "x", "Threshold": " 5 ",
                "RelativeVal": "10", "IntervalTime": "1", "BDelay": "", "EDelay": 3,
                "AlarmLevel": "2.9", "AlarmThreshold": 1.5}
    config = {"appSetting": {"addr": 3, "SaveInterval": "60"},
              "thresholdSetting": {"ABCDEFGHIJKL": all_keys}}
    s = {}
    s["init_then_reloads.bin"] = reload_input(
        0, config,
        {"ABCDEFGHIXYZ": {"Threshold": "0.5", "IntervalTime": 2}, "121230280010": all_keys},
        {"ABCDEFGHIJKL": {"Threshold": "  ", "IntervalTime": "", "RelativeVal": "1"}},
        {"ABCDEFGHIJKL": {"RelativeVal": ""}})
    s["code330.bin"] = reload_input(1, b"", {"121230280010": {"HLimit": "1", "Threshold": "1"}})
    s["lengths.bin"] = reload_input(0, b"", {
        "ABCDEFGHIJK": {"HLimit": 1, "AlarmLevel": 1, "BDelay": "2"},
        "ABCDEFGHIJKLM": {"HLimit": 1, "EDelay": " 4 "},
        "ABCDEFGHIJXY": {"SLLimit": -1, "Threshold": "3"},
        "AI0000000001": {"HLimit": 1, "Threshold": "3"},
        "121230280011": {"LLimit": 1}})
    s["status_levels.bin"] = reload_input(0, {"appSetting": 5, "thresholdSetting": {
        "121230280010": {"AlarmLevel": 3}, "120200570010": {"AlarmLevel": "1"}}},
        {"120800010010": {"AlarmLevel": 2}})
    s["address_text.bin"] = reload_input(0, {"appSetting": "7"}, {})
    s["whole_config_as_reload.bin"] = reload_input(1, b"", config)
    s["misuse_array_root.bin"] = reload_input(0, b"", [1], [])
    s["misuse_number_settings.bin"] = reload_input(0, b"", {"ABCDEFGHIJKL": 5}, {"XYZ": "t"})
    s["misuse_array_key.bin"] = reload_input(0, b"", {"ABCDEFGHIJKL": {"HLimit": [1]}},
                                             {"ABCDEFGHIJKL": {"Threshold": {"a": 1}}})
    s["misuse_config.bin"] = reload_input(0, {"thresholdSetting": [1]},
                                          {"ABCDEFGHIJKL": {"Threshold": "1"}})
    s["misuse_config_number.bin"] = reload_input(0, b"5", {"ABCDEFGHIJKL": {"Threshold": "1"}})
    s["text_forms.bin"] = reload_input(
        0, b"",
        b'// limits\n{"ABCDEFGHIJKL":{/* upper */"HLimit":"30","HLimit":" ","LLimit":true,'
        b'"SHLimit":null,"Threshold":"1e3"}} x',
        b"", b"   ", b"/* only */", b"5", b"null", b"[]", b"{}",
        b'{"ABCDEFGHIJKL":{"IntervalTime":"-1"}}')
    s["deep.bin"] = reload_input(0, b"", b"[" * 1001, b"[" * 999 + b"]" * 999)
    return s


if __name__ == "__main__":
    write("modbus_process", modbus_seeds())
    write("check_confirmation", confirmation_seeds())
    write("pmbus_process", pmbus_seeds())
    write("threshold_reload", reload_seeds())
