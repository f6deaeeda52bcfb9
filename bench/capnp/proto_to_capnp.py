#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the Cap'n Proto schema of the frame message from bench/proto/frame.proto.

Usage: proto_to_capnp.py FRAME_PROTO OUTPUT_CAPNP

One struct per message and one enum per enumeration, fields in the same
order under the same names in camelCase. Cap'n Proto has no optional
scalars: an optional number or enumeration gets a Bool `hasName` beside it,
so that the message carries what the protobuf one does. The walks in
capnp_bench.cpp rely on exactly these rules.
"""
import re
import sys

SCALARS = {
    "int32": "Int32", "int64": "Int64", "uint32": "UInt32", "uint64": "UInt64",
    "double": "Float64", "float": "Float32", "bool": "Bool", "string": "Text", "bytes": "Data",
}


def camel(name, upper=False):
    parts = name.lower().split("_")
    text = parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])
    return text[:1].upper() + text[1:] if upper else text


def main():
    source, target = sys.argv[1], sys.argv[2]
    text = re.sub(r"//[^\n]*", "", open(source).read())
    out = ["# Generated from frame.proto by proto_to_capnp.py.", "@0xd3a1f0c2b4e59687;", ""]
    out.append('using Cxx = import "/capnp/c++.capnp";')
    out.append('$Cxx.namespace("brix_bench::capnp_frame");')
    out.append("")
    enums = set(re.findall(r"\benum\s+(\w+)", text))
    for kind, name, body in re.findall(r"\b(message|enum)\s+(\w+)\s*\{([^}]*)\}", text):
        if kind == "enum":
            values = re.findall(r"(\w+)\s*=\s*(\d+)\s*;", body)
            if [int(v) for _, v in values] != list(range(len(values))):
                sys.exit(f"enum {name}: values are not 0, 1, ...")
            prefix = name.upper() + "_"
            out.append(f"enum {name} {{")
            for i, (value, _) in enumerate(values):
                out.append(f"  {camel(value[len(prefix):] if value.startswith(prefix) else value)} @{i};")
            out.append("}")
        else:
            out.append(f"struct {name} {{")
            ordinal = 0
            for label, type_, field in re.findall(r"(optional\s+|repeated\s+)?(\w+)\s+(\w+)\s*=\s*\d+\s*;", body):
                label = label.strip()
                capnp_type = SCALARS.get(type_, type_)
                if label == "repeated":
                    capnp_type = f"List({capnp_type})"
                out.append(f"  {camel(field)} @{ordinal} :{capnp_type};")
                ordinal += 1
                if label == "optional" and (type_ in enums or capnp_type not in ("Text", "Data") and
                                            type_ in SCALARS):
                    out.append(f"  has{camel(field, True)} @{ordinal} :Bool;")
                    ordinal += 1
            out.append("}")
        out.append("")
    out += [
        "# The provider's two calls of the round-trip benchmarks.",
        "interface Provider {",
        "  handleSignal @0 () -> ();",
        "  handleFrame @1 (frameId :Int32, frame :Frame) -> ();",
        "}",
        "",
    ]
    with open(target, "w") as f:
        f.write("\n".join(out))


main()
