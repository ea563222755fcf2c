"""A MongoDB stand-in for the analytics tests, on the system's python3 with
python3-bson and python3-mongomock.

  mongo_stub.py start STATE_DIR   (serves in the background, under timeout 900)
  mongo_stub.py stop STATE_DIR
  mongo_stub.py serve STATE_DIR   (the server itself)

It speaks the wire protocol on 127.0.0.1 and a free port: the OP_QUERY
handshake and OP_MSG with hello, ping, buildInfo, endSessions, update and
insert, which act on a mongomock client, so upserts and inserts follow its
semantics. Every other command, and one that does not parse, is answered
with ok: 0 and a message. STATE_DIR holds mongo.pid, mongo.json (the port),
dump.json (every collection after each write, "db.collection" -> documents
without their _id) and, while it exists, the stall switch "stall": commands
are read but answered only once the switch is gone."""

import datetime
import json
import os
import socket
import struct
import sys
import threading
import time

import fixture_process

OP_REPLY, OP_QUERY, OP_MSG = 1, 2004, 2013


def read_exact(conn, n):
    out = bytearray()
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return bytes(out)


def cstring(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(), end + 1


class Stub:
    def __init__(self, state):
        import bson
        import mongomock
        self.bson = bson
        self.client = mongomock.MongoClient()
        self.state = state
        self.lock = threading.Lock()
        self.connections = 0
        self.request_id = 0

    # ---- commands ---------------------------------------------------------
    def hello(self, cmd):
        with self.lock:
            self.connections += 1
            n = self.connections
        return {"helloOk": True, "ismaster": True, "isWritablePrimary": True, "maxBsonObjectSize": 16 << 20,
                "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000,
                "localTime": datetime.datetime.now(datetime.timezone.utc), "minWireVersion": 0,
                "maxWireVersion": 17, "readOnly": False, "connectionId": n, "ok": 1.0}

    def insert(self, cmd):
        coll = self.client[cmd["$db"]][cmd["insert"]]
        docs = cmd.get("documents", [])
        ordered = cmd.get("ordered", True)
        n, errors = 0, []
        for i, doc in enumerate(docs):
            try:
                coll.insert_one(dict(doc))
                n += 1
            except Exception as e:  # mongomock's duplicate key and friends
                errors.append({"index": i, "code": getattr(e, "code", None) or 11000, "errmsg": str(e)})
                if ordered:
                    break
        out = {"n": n, "ok": 1.0}
        if errors:
            out["writeErrors"] = errors
        return out

    def update(self, cmd):
        coll = self.client[cmd["$db"]][cmd["update"]]
        n = modified = 0
        upserted = []
        for i, u in enumerate(cmd.get("updates", [])):
            op = coll.update_many if u.get("multi") else coll.update_one
            r = op(u["q"], u["u"], upsert=bool(u.get("upsert")))
            n += r.matched_count
            modified += r.modified_count
            if r.upserted_id is not None:
                n += 1
                upserted.append({"index": i, "_id": self.bson.ObjectId()})
        out = {"n": n, "nModified": modified, "ok": 1.0}
        if upserted:
            out["upserted"] = upserted
        return out

    def command(self, cmd):
        if not cmd:
            return {"ok": 0.0, "errmsg": "empty command", "code": 9, "codeName": "FailedToParse"}
        name = next(iter(cmd))
        simple = {"ping": {"ok": 1.0}, "endSessions": {"ok": 1.0},
                  "buildInfo": {"version": "6.0.0", "versionArray": [6, 0, 0, 0], "ok": 1.0}}
        simple["buildinfo"] = simple["buildInfo"]
        if name in ("hello", "isMaster", "ismaster"):
            return self.hello(cmd)
        if name in simple:
            return simple[name]
        if name in ("insert", "update"):
            try:
                with self.lock:
                    out = getattr(self, name)(cmd)
                    self.dump()
                return out
            except Exception as e:
                return {"ok": 0.0, "errmsg": "%s: %s" % (type(e).__name__, e), "code": 9, "codeName": "FailedToParse"}
        return {"ok": 0.0, "errmsg": "no such command: '%s'" % name, "code": 59, "codeName": "CommandNotFound"}

    def dump(self):
        out = {}
        for db in self.client.list_database_names():
            for c in self.client[db].list_collection_names():
                out[db + "." + c] = [{k: v for k, v in d.items() if k != "_id"} for d in self.client[db][c].find()]
        tmp = os.path.join(self.state, "dump.json.tmp")
        with open(tmp, "w") as f:
            json.dump(out, f, default=lambda v: {"$date": v.isoformat()} if isinstance(v, datetime.datetime)
                      else str(v), sort_keys=True)
        os.replace(tmp, os.path.join(self.state, "dump.json"))

    # ---- wire -------------------------------------------------------------
    def wait_while_stalled(self):
        while os.path.exists(os.path.join(self.state, "stall")):
            time.sleep(0.02)

    def reply(self, conn, response_to, opcode, payload):
        with self.lock:
            self.request_id += 1
            rid = self.request_id
        conn.sendall(struct.pack("<iiii", 16 + len(payload), rid, response_to, opcode) + payload)

    def serve_connection(self, conn):
        bson = self.bson
        try:
            while True:
                length, rid, _, opcode = struct.unpack("<iiii", read_exact(conn, 16))
                body = read_exact(conn, length - 16)
                self.wait_while_stalled()
                if opcode == OP_QUERY:
                    _, at = cstring(body, 4)
                    at += 8
                    size = struct.unpack_from("<i", body, at)[0]
                    try:
                        cmd = bson.decode(body[at:at + size])
                        answer = self.command(cmd)
                    except Exception as e:
                        answer = {"ok": 0.0, "errmsg": "malformed query: %s" % e, "code": 9}
                    self.reply(conn, rid, OP_REPLY, struct.pack("<iqii", 0, 0, 0, 1) + bson.encode(answer))
                elif opcode == OP_MSG:
                    try:
                        flags = struct.unpack_from("<I", body, 0)[0]
                        end = len(body) - (4 if flags & 1 else 0)
                        at, cmd = 4, {}
                        while at < end:
                            kind = body[at]
                            at += 1
                            size = struct.unpack_from("<i", body, at)[0]
                            if kind == 0:
                                cmd.update(bson.decode(body[at:at + size]))
                            else:
                                ident, p = cstring(body, at + 4)
                                cmd[ident] = bson.decode_all(body[p:at + size])
                            at += size
                        answer = self.command(cmd)
                    except Exception as e:
                        answer = {"ok": 0.0, "errmsg": "malformed message: %s" % e, "code": 9}
                    self.reply(conn, rid, OP_MSG, struct.pack("<IB", 0, 0) + bson.encode(answer))
                else:
                    return  # nothing else is spoken; the driver sees the connection close
        except (EOFError, ConnectionError, OSError):
            pass
        finally:
            conn.close()

    def serve(self):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", 0))
        sock.listen(256)
        tmp = os.path.join(self.state, "mongo.json.tmp")
        with open(tmp, "w") as f:
            json.dump({"port": sock.getsockname()[1]}, f)
        os.replace(tmp, os.path.join(self.state, "mongo.json"))
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=self.serve_connection, args=(conn,), daemon=True).start()


def start(state):
    os.makedirs(state, exist_ok=True)
    stop(state)
    for name in ("mongo.json", "dump.json", "stall"):
        if os.path.exists(os.path.join(state, name)):
            os.remove(os.path.join(state, name))
    proc = fixture_process.start_detached([sys.executable, os.path.abspath(__file__), "serve", state], state, "mongo")
    end = time.monotonic() + 30
    while not os.path.exists(os.path.join(state, "mongo.json")):
        if proc.poll() is not None:
            raise SystemExit("the database stub ended at start-up (see %s)" % os.path.join(state, "mongo.log"))
        if time.monotonic() > end:
            raise SystemExit("the database stub did not start within 30 s")
        time.sleep(0.05)


def stop(state):
    fixture_process.stop(state, "mongo")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] in ("start", "stop", "serve"):
        if sys.argv[1] == "serve":
            Stub(sys.argv[2]).serve()
        else:
            globals()[sys.argv[1]](sys.argv[2])
    else:
        raise SystemExit(__doc__)
