#!/usr/bin/env python3
"""Writes a Kinesis event payload of N records with S data bytes each.

The data bytes are JSON-like text, as real streams carry, base64-encoded as
Lambda delivers them. Also writes the raw data bytes of all records, one
after another, for comparison with other tools.

usage: make_payload.py N S PAYLOAD.json RAW.bin
"""
import base64
import json
import sys


def record_data(i, size):
    text = json.dumps({"device": f"sensor-{i % 97}", "seq": i, "temp": 20 + (i % 13) / 4,
                       "tags": ["alpha", "beta", "gamma"][: 1 + i % 3], "ok": i % 5 != 0})
    out = (text + "\n") * (size // (len(text) + 1) + 1)
    return out[:size].encode()


def main():
    n, size, payload_path, raw_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    records = []
    with open(raw_path, "wb") as raw:
        for i in range(n):
            data = record_data(i, size)
            raw.write(data)
            records.append({
                "awsRegion": "us-east-1",
                "eventID": f"shardId-000000000000:4959{i:052d}",
                "eventName": "aws:kinesis:record",
                "eventSource": "aws:kinesis",
                "eventSourceARN": "arn:aws:kinesis:us-east-1:123456789012:stream/bench",
                "eventVersion": "1.0",
                "invokeIdentityArn": "arn:aws:iam::123456789012:role/bench",
                "kinesis": {
                    "approximateArrivalTimestamp": 1700000000 + i / 1000,
                    "data": base64.b64encode(data).decode(),
                    "partitionKey": f"pk-{i % 31}",
                    "sequenceNumber": f"4959{i:052d}",
                    "kinesisSchemaVersion": "1.0",
                },
            })
    with open(payload_path, "w") as f:
        json.dump({"Records": records}, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
