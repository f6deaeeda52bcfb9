#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Scrapes the metrics example as a monitoring system would and reads the
text with the OpenMetrics parser of prometheus_client (Debian's
python3-prometheus-client): every family must parse, and the counts must be
those of the example's session, with the library's own calls apart from
the program's. The JSON form must say the same.
    check_metrics.py METRICS_SERVER
"""
import json
import subprocess
import sys
import urllib.request

from prometheus_client.openmetrics.parser import text_string_to_metric_families


def fail(why):
    print("metrics check: " + why)
    sys.exit(1)


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as response:
        return response.headers.get("Content-Type"), response.read().decode("utf-8")


server = subprocess.Popen([sys.argv[1], "--port", "0", "--requests", "2"],
                          stdout=subprocess.PIPE, text=True)
try:
    first = server.stdout.readline().split()
    if len(first) < 3 or not first[2].startswith("http://127.0.0.1:"):
        fail("the example did not say where it listens: %r" % first)
    url = first[2]
    content_type, text = fetch(url)
    _, json_text = fetch(url + ".json")
    if server.wait(timeout=30) != 0:
        fail("the example failed")
finally:
    if server.poll() is None:
        server.kill()

if not content_type.startswith("application/openmetrics-text"):
    fail("content type " + content_type)
families = {family.name: family for family in text_string_to_metric_families(text)}
expected = {"wirro_calls": "counter", "wirro_call_duration_seconds": "histogram",
            "wirro_bytes": "counter", "wirro_missing_replies": "counter",
            "wirro_refused_frames": "counter"}
for name, kind in expected.items():
    if name not in families or families[name].type != kind:
        fail("no %s %s in:\n%s" % (kind, name, text))

# The session's client end: in-process, its peer the server.
client = {"endpoint": "in-process", "peer": "server"}


def calls(method, direction, **labels):
    for sample in families["wirro_calls"].samples:
        wanted = dict(client, method=method, direction=direction, **labels)
        if all(sample.labels.get(key) == value for key, value in wanted.items()):
            return sample.value
    return 0


checks = [
    (calls("BitmapSurfaceManager.handleNumber", "made", caller="program"), 3),
    (calls("BitmapSurfaceManager.handleOtherNumber", "made", caller="program"), 1),
    (calls("BitmapSurfaceProvider.handleSignal", "served", caller="program"), 1),
    (calls("DistributedRip.ROOT_QUERY", "made", caller="library"), 1),
    (calls("DistributedRip.ROOT_QUERY", "made", caller="program"), 0),
]
for got, want in checks:
    if got != want:
        fail("calls: %s, not %s, in:\n%s" % (got, want, text))

missing = [s for s in families["wirro_missing_replies"].samples
           if s.labels.get("endpoint") == "in-process" and s.labels.get("peer") == "server"
           and s.labels["cause"] == "not answered"]
if [s.value for s in missing] != [1]:
    fail("missing replies: %s" % missing)

# Each histogram: buckets rising to +Inf, which equals its count.
histograms = {}
for sample in families["wirro_call_duration_seconds"].samples:
    key = tuple(sorted((k, v) for k, v in sample.labels.items() if k != "le"))
    histograms.setdefault(key, {})[sample.name + sample.labels.get("le", "")] = sample.value
for key, samples in histograms.items():
    count = samples["wirro_call_duration_seconds_count"]
    if samples["wirro_call_duration_seconds_bucket+Inf"] != count or count <= 0:
        fail("histogram %s: +Inf bucket and count differ" % (key,))
    if samples["wirro_call_duration_seconds_sum"] < 0:
        fail("histogram %s: negative sum" % (key,))
    if "wirro_call_duration_seconds_bucket1e-06" not in samples:
        fail("histogram %s: no 1 us bucket" % (key,))

document = json.loads(json_text)
mine = [c for c in document["connections"] if c["endpoint"] == "in-process"]
if len(mine) != 1:
    fail("JSON: not one in-process connection: " + json_text)
mine = mine[0]
# registerBitmapSurfaceProvider, three numbers, the other number and the
# signal; apart, the library's ROOT_QUERY and its RELEASE of the manager
# (and, served, of the provider) when the session dropped them.
if mine["calls"] != {"made": 6, "served": 1} or mine["libraryCalls"] != {"made": 2, "served": 1}:
    fail("JSON calls: %s and %s" % (mine["calls"], mine["libraryCalls"]))
number = [m for m in mine["methods"] if m["method"] == "BitmapSurfaceManager.handleNumber"][0]
if number["made"]["calls"] != 3 or number["made"]["buckets"][-1] != {"le": "+Inf", "count": 3}:
    fail("JSON handleNumber: %s" % number)
print("metrics check: %d families, %d histograms parsed: ok" % (len(families), len(histograms)))
