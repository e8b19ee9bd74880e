#!/usr/bin/env python3
"""Writes examples/aggregated.json: a Kinesis event batch in which some
records carry aggregated data (the Kinesis Producer Library's format: the
magic bytes F3 89 9A C2, a protocol-buffers AggregatedRecord message, and
the message's MD5 digest), next to plain records and one whose digest is
broken. The format is written here from scratch, with the standard library.

    tools/make_aggregated.py [OUTPUT]        (default: examples/aggregated.json)
"""

import base64
import hashlib
import json
import sys
from pathlib import Path

MAGIC = bytes([0xF3, 0x89, 0x9A, 0xC2])
VARINT, LENGTH_DELIMITED = 0, 2


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def key(field, wire):
    return varint(field << 3 | wire)


def varint_field(field, n):
    return key(field, VARINT) + varint(n)


def bytes_field(field, data):
    if isinstance(data, str):
        data = data.encode()
    return key(field, LENGTH_DELIMITED) + varint(len(data)) + data


def aggregate(user_records):
    """The data of an aggregated record. Each user record is a dict with
    "pk", "data" and optionally "ehk" and "tags" (a list of (key, value or
    None)); key tables hold each key once, in order of first use."""
    pks, ehks, records = [], [], b""
    for u in user_records:
        if u["pk"] not in pks:
            pks.append(u["pk"])
        record = varint_field(1, pks.index(u["pk"]))
        if "ehk" in u:
            if u["ehk"] not in ehks:
                ehks.append(u["ehk"])
            record += varint_field(2, ehks.index(u["ehk"]))
        record += bytes_field(3, u["data"])
        for k, v in u.get("tags", []):
            tag = bytes_field(1, k) + (bytes_field(2, v) if v is not None else b"")
            record += bytes_field(4, tag)
        records += bytes_field(3, record)
    message = b"".join(bytes_field(1, k) for k in pks)
    message += b"".join(bytes_field(2, k) for k in ehks)
    message += records
    return MAGIC + message + hashlib.md5(message).digest()


def event(n, partition_key, data, timestamp):
    sequence = "4959033827149025660855969253836157109592157598913659%04d" % n
    return {
        "kinesis": {
            "kinesisSchemaVersion": "1.0",
            "partitionKey": partition_key,
            "sequenceNumber": sequence,
            "data": base64.b64encode(data).decode(),
            "approximateArrivalTimestamp": timestamp,
        },
        "eventSource": "aws:kinesis",
        "eventVersion": "1.0",
        "eventID": "shardId-000000000003:" + sequence,
        "eventName": "aws:kinesis:record",
        "invokeIdentityArn": "arn:aws:iam::123456789012:role/lambda-kinesis-role",
        "awsRegion": "eu-west-1",
        "eventSourceARN": "arn:aws:kinesis:eu-west-1:123456789012:stream/orders",
    }


def batch():
    orders = aggregate([
        {"pk": "order-1001", "data": '{"order":1001,"total":19.99}'},
        {"pk": "order-1002", "data": '{"order":1002,"total":5.49}',
         "ehk": "170141183460469231731687303715884105728",
         "tags": [("source", "web"), ("priority", None)]},
        {"pk": "order-1001", "data": '{"order":1001,"status":"paid"}',
         "tags": [("source", "web")]},
    ])
    broken = bytearray(aggregate([{"pk": "x", "data": "lost"}]))
    broken[-1] ^= 0xFF  # the digest no longer matches: shown as plain data
    clicks = aggregate([
        {"pk": "session-7", "data": bytes([0x00, 0x01, 0xFE, 0xFF])},
        {"pk": "session-7", "data": b""},
    ])
    return {"Records": [
        event(1, "plain-1", b'{"event":"ping"}', 1709294400.25),
        event(2, "a1b2", orders, 1709294400.5),
        event(3, "c3d4", bytes(broken), 1709294401),
        event(4, "e5f6", clicks, 1709294401.75),
    ]}


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else
               Path(__file__).resolve().parent.parent / "examples" / "aggregated.json")
    out.write_text(json.dumps(batch(), indent=2) + "\n")


if __name__ == "__main__":
    main()
