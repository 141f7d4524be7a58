#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are real-looking inputs: update data files with CRLF and LF line
ends, digits of either case, long lines, type 05 records and records that
cross a 64-byte page; extended update files; version texts and names; image
paths with their module answers; loader reply frames; identification
datagrams; and TFTP exchanges (ACK, OACK, ERROR, timeouts). Run it again
after changing a target's input layout.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def record(rtype, address, data, lower=False):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    check = (-sum(body)) & 0xFF
    text = ":" + (body + bytes([check])).hex().upper()
    return text.lower() if lower else text


def data(n, seed):
    return [(seed + 37 * i) & 0xFF for i in range(n)]


def write(target, name, content):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(content, str):
        content = content.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def update_files():
    t = "update_records_fuzz"
    end = ":00000001FF"
    recs = [record(0, a, data(16, a)) for a in range(0, 0x100, 16)]
    write(t, "crlf_upper", "TR49M\r\n;\r\n;\r\n" + "\r\n".join(recs + [end]) + "\r\n")
    recs = [record(0, 0x0038, data(16, 1), lower=True), record(5, 0, [0, 0, 0x12, 0x34], lower=True),
            record(0, 0x0030, data(16, 2), lower=True), record(0, 0x003F, data(32, 3)),
            record(0, 0xFFF8, data(16, 4)), end.lower()]
    write(t, "lf_lower_split_05", "TR42E\n..\\MPEGDecoder\\FPGA$1_02.bin\n..\\MPEGDecoder\\DEC$1_05.bin\n" + "\n".join(recs) + "\n")
    long_type = "TR49M" + "x" * 120
    recs = [record(0, 0x0000, data(43, 5)), record(0, 0x0020, data(44, 6)), record(0, 0x0010, data(43, 7), lower=True),
            record(4, 0, [0x00, 0x01]), record(2, 0, [0x10, 0x00]), end, record(0, 0x40, data(8, 9))]
    write(t, "long_lines", long_type + "\r\n" + "p" * 300 + "\r\n;none\r\n" + "\r\n".join(recs) + "\r\n")
    recs = [record(0, a, data(24, a), lower=(a % 2 == 0)) for a in range(0x20, 0x200, 24)]
    write(t, "tr02_mixed_case", "TR02_\r\n3\r\n..\\MPEGDecoder\\TR02$2_01.ldr\r\n" + "\r\n".join(recs) + "\r\n" + end + "\r\n")
    write(t, "no_end_record", "TQ49M\n;\n;\n" + record(0, 0x3C, data(8, 1)) + "\n" + record(0, 0x40, data(4, 2)))
    write(t, "lone_cr", "TR49M\r;\r\n\r\r\n" + record(0, 0x0038, data(16, 3)) + "\r\r\n" + end + "\r\n")


def extended_files():
    t = "extended_file_fuzz"
    write(t, "basic", "wfcr\r\n;comment\r\nx.bin flash\r\nwait=3\r\nWAIT\r\nWfcr\r\n")
    lines = ["Wait=  12", "wait=-5", "WAIT=99999999999", "dec.bin,flash", "a\tb c d", "ab", "abcd", "abcde",
             ";" + "c" * 300, "x" * 300 + " flash", "  lead.bin   flash  "]
    write(t, "odd_lines", "\n".join(lines) + "\n")
    write(t, "many_lines", "".join("f%03d.b x\r\n" % i for i in range(110)))


def catalog():
    t = "catalog_fuzz"
    write(t, "names", b"TR49M V1.23\n" + bytes([1, 23]) + b"x1.05\nx1.10\nX1.07\nTR49M_1.00.hex\ntr49m_1.00.HEX\n")
    write(t, "odd", b"TR49M V12.34\n" + bytes([9, 99]) + b"ABC\n\n.\n1.\n.5\n-1.-5\n\xc4\xe4.01\n")


def image_versions():
    t = "image_versions_fuzz"

    def seed(name, path, answer, a=0, b=0, flags=1, chunks=()):
        tail = b"".join(bytes([len(c)]) + bytes(c) for c in chunks)
        write(t, name, path.encode() + b"\n" + answer.encode() + b"\n" + bytes([a, b, flags]) + tail)

    seed("swid", "..\\MPEGDecoder\\DEC$1_05.bin", "V1.05 2009-01-01", flags=3)
    seed("forced", "..\\MPEGDecoder\\U_1_05.bin", "1.05", flags=3)
    seed("newer", "..\\MPEGDecoder\\TQ48$1_06.bin", "TQ48 V1.05", 0x10, 0x05, chunks=[[0x10], [0x05]])
    seed("pair", "..\\MPEGDecoder\\TQ724$1_05.bin", "TQ724 v1.05     TQ724 v1.05     ", chunks=[[0x10, 0x05]])
    seed("decoder_s", "..\\MPEGDecoder\\TQ42_1_05.bin", "Ver.: 1.05")
    seed("unreadable", "FPGA$1_02.bin", "Ver.: ?.??", 0x10, 0x02, flags=0, chunks=[[0x10, 0x02, 0x33]])
    seed("loader", "..\\MPEGDecoder\\TR02.2_01", "", flags=2)


def loader_replies():
    t = "loader_reply_fuzz"

    def seed(name, mode, polls, value, chunks):
        tail = b"".join(bytes([len(c)]) + bytes(c) for c in chunks)
        write(t, name, bytes([mode, polls]) + struct.pack(">I", value) + tail)

    def frame(text):
        return [0x00, 0x46] + list(struct.pack(">H", len(text))) + list(text.encode())

    f = frame("Hello")
    seed("whole", 0, 50, 0, [f])
    seed("overshoot", 0, 50, 0, [f + [0x21]])
    seed("pieces", 0, 80, 0, [f[:2], [], f[2:5], f[5:]])
    e = frame("FLM:: Erase Flash from: 0x2c020000")
    seed("erase", 1, 100, 0x1F000, [e[i:i + 10] for i in range(0, len(e), 10)])
    w = frame("FLM:: Write Flash from 0x2c020000")
    seed("write", 2, 100, 0xFE020000, [w[i:i + 10] for i in range(0, len(w), 10)])
    big = frame("B" * 95)
    seed("longest", 0, 120, 0, [big[i:i + 10] for i in range(0, len(big), 10)])
    seed("boot", 0, 40, 0, [frame("BTL:: BootLoader Version: 1.2\0junk")])


def identification():
    t = "udp_identify_fuzz"
    write(t, "tr49m", b"\x00\x000x20\n\x35\x01\x05")
    write(t, "short", b"\x00\x000x20\n\x35")
    write(t, "major_only", b"\x00\x000x20\n\x35\x02")
    write(t, "other", b"\x00\x000x2a\n\x36\x01\x05")
    write(t, "long_reply", b"\x00\x000x20\n\x35" + bytes(range(200)))
    write(t, "text_payload", b"\x04\x00abc\nhello\x00world")
    write(t, "odd_digits", b"\x00\x080x123\n\x35\x10\x20")


def tftp():
    t = "tftp_put_fuzz"
    ack = b"\x04\x00"                 # the ACK the module owes, from its transfer port
    timeout = b"\x00"

    def seed(name, size, events):
        write(t, name, struct.pack(">H", size) + b"\x5a" + events)

    seed("empty_file", 0, ack * 2)
    seed("one_block", 512, ack * 3)
    seed("thousand", 1000, ack * 3)
    seed("oack", 1000, b"\x08\x0btsize\x001000\x00\x00" + ack * 2)
    seed("oack_other_port", 700, b"\x08\x00\x02" + ack * 2)
    seed("error", 1000, ack + b"\x0a\x00\x01\x0dDisk is full\x00\x00")
    seed("wrong_ack", 1000, b"\x09\x00\x01\x00")
    seed("duplicate_ack", 2000, ack * 2 + b"\x09\x00\x01\x00")
    seed("timeouts", 1000, timeout * 3 + ack + timeout * 4 + ack * 2)
    seed("silent", 100, timeout * 5)
    seed("stranger", 600, b"\x04\x03" + ack + b"\x04\x02" + ack * 2)
    seed("short_datagrams", 600, b"\x0b\x02\x00\x04\x00" + b"\x0b\x03\x00\x04\x00\x00" + ack * 3)
    seed("wait_fails", 600, ack + b"\x03")
    seed("five_blocks", 2600, ack * 7)


if __name__ == "__main__":
    update_files()
    extended_files()
    catalog()
    image_versions()
    loader_replies()
    identification()
    tftp()
