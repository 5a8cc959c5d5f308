#!/usr/bin/env python3
"""An independent fake ZK terminal on 127.0.0.1 (TCP), written straight from the protocol notes.

It cross-checks the C++ client against a second reading of the protocol: buffered reads even for
small data, DATA packets cut into 1008-byte pieces, a session field that is not the session id in
data packets, and authentication with a communication key. Prints "PORT <n>" once it listens.
Usage: fake_terminal.py [--key K]
"""
import socket
import struct
import sys
import threading

ACK_OK, ACK_ERROR, ACK_UNAUTH, ACK_UNKNOWN = 2000, 2001, 2005, 0xFFFF
PREPARE_DATA, DATA = 1500, 1501
MAGIC = b"\x50\x50\x82\x7d"


def checksum(buf):
    total = 0
    for i in range(0, len(buf) - 1, 2):
        total += buf[i] | (buf[i + 1] << 8)
    if len(buf) % 2:
        total += buf[-1]
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def packet(cmd, session, reply, data=b""):
    head = struct.pack("<HHHH", cmd, 0, session, reply) + data
    head = struct.pack("<HHHH", cmd, checksum(head), session, reply) + data
    return MAGIC + struct.pack("<I", len(head)) + head


def encode_time(y, mo, d, h, mi, s):
    return ((y % 100) * 12 * 31 + (mo - 1) * 31 + (d - 1)) * 86400 + (h * 60 + mi) * 60 + s


def auth_bytes(key, session, salt):
    k = int("{:032b}".format(key)[::-1], 2)
    k = (k + session) & 0xFFFFFFFF
    k ^= 0x4F534B5A
    k = ((k << 16) | (k >> 16)) & 0xFFFFFFFF
    c = struct.pack("<I", k)
    return bytes([c[0] ^ salt, c[1] ^ salt, salt, c[3] ^ salt])


USERS = [(1, "Asha", "101"), (2, "Ravi", "102")]
PUNCHES = [("101", (2025, 11, 3, 9, 1, 7), 0, 1), ("102", (2025, 11, 3, 9, 4, 55), 0, 15),
           ("101", (2025, 11, 3, 18, 2, 0), 1, 1)]
OPTIONS = {"~SerialNumber": "FAKE0000123", "~DeviceName": "MB160", "~Platform": "ZMM220_TFT",
           "ICLOCKSVRURL": "http://10.0.0.9:8081"}


def user_record(uid, name, user_id):
    rec = bytearray(72)
    struct.pack_into("<HB", rec, 0, uid, 0)
    rec[11:11 + len(name)] = name.encode()
    rec[48:48 + len(user_id)] = user_id.encode()
    return bytes(rec)


def punch_record(uid, user_id, when, state, verify):
    rec = bytearray(40)
    struct.pack_into("<H", rec, 0, uid)
    rec[2:2 + len(user_id)] = user_id.encode()
    rec[26] = verify
    struct.pack_into("<I", rec, 27, encode_time(*when))
    rec[31] = state
    rec[36] = 0xFF
    return bytes(rec)


def dataset(records):
    body = b"".join(records)
    return struct.pack("<I", len(body)) + body


def serve(conn, key):
    session, authed, pending, buf = 0x6BA0, key is None, b"", b""
    with conn:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            buf += chunk
            while len(buf) >= 8:
                if buf[:4] != MAGIC:
                    return
                (length,) = struct.unpack_from("<I", buf, 4)
                if len(buf) < 8 + length:
                    break
                body, buf = buf[8:8 + length], buf[8 + length:]
                cmd, _, _, reply = struct.unpack_from("<HHHH", body, 0)
                data = body[8:]
                out = []
                if cmd == 1000:
                    out.append(packet(ACK_OK if authed else ACK_UNAUTH, session, reply))
                elif cmd == 1102:
                    ok = key is not None and len(data) == 4 and auth_bytes(key, session, data[2]) == bytes(data)
                    authed = authed or ok
                    out.append(packet(ACK_OK if ok else ACK_UNAUTH, session, reply))
                elif not authed:
                    out.append(packet(ACK_UNAUTH, session, reply))
                elif cmd == 1001:
                    conn.sendall(packet(ACK_OK, session, reply))
                    return
                elif cmd == 11:
                    name = data.split(b"\0")[0].decode()
                    if name in OPTIONS:
                        out.append(packet(ACK_OK, session, reply, (name + "=" + OPTIONS[name]).encode() + b"\0"))
                    else:
                        out.append(packet(ACK_ERROR, session, reply))
                elif cmd == 12:
                    out.append(packet(ACK_OK, session, reply))
                elif cmd == 1100:
                    out.append(packet(ACK_OK, session, reply, b"Ver 6.60 Oct 29 2019\0"))
                elif cmd == 50:
                    sizes = [0] * 23
                    sizes[4], sizes[8] = len(USERS), len(PUNCHES)
                    out.append(packet(ACK_OK, session, reply, struct.pack("<23I", *sizes)))
                elif cmd == 1503:
                    inner = struct.unpack_from("<H", data, 1)[0]
                    if inner == 9:
                        pending = dataset(user_record(*u) for u in USERS)
                    elif inner == 13:
                        pending = dataset(punch_record(i + 1, *p) for i, p in enumerate(PUNCHES))
                    else:
                        out.append(packet(ACK_ERROR, session, reply))
                        continue
                    info = b"\0" + struct.pack("<III", len(pending), len(pending), 0x1234)
                    out.append(packet(ACK_OK, session, reply, info))
                elif cmd == 1504:
                    offset, size = struct.unpack_from("<II", data, 0)
                    part = pending[offset:offset + size]
                    out.append(packet(PREPARE_DATA, session, reply, struct.pack("<II", size, 1008)))
                    for i in range(0, len(part), 1008):
                        out.append(packet(DATA, i // 1008, reply, part[i:i + 1008]))
                    out.append(packet(ACK_OK, size & 0xFFFF, reply))
                elif cmd in (1502, 1002, 1003, 1013):
                    out.append(packet(ACK_OK, session, reply))
                else:
                    out.append(packet(ACK_UNKNOWN, session, reply))
                conn.sendall(b"".join(out))


def main():
    key = int(sys.argv[sys.argv.index("--key") + 1]) if "--key" in sys.argv else None
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    print("PORT", server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, key), daemon=True).start()


if __name__ == "__main__":
    main()
