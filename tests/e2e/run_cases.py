#!/usr/bin/env python3
"""Run a table of end-to-end cases against the built programs.

A cases file is TOML with one [[case]] table per case:

  name    = "what the case shows"
  args    = ["prog", "-x", "{work}/in.o"]   # argv; {bin}, {src}, {work} expand
  stdin   = "text"                          # optional
  setup   = { "in.txt" = "text" }           # optional files made in {work} first
  copy    = { "in.o" = "{src}/tests/x.o" }  # optional files copied into {work}
  status  = 0                               # expected exit status (default 0)
  stdout  = "exact text"                    # optional exact standard output
  stderr  = "exact text"                    # optional exact standard error
  stdout_contains = ["a", "b"]              # optional substrings
  stderr_contains = ["a"]
  stderr_absent = ["b"]                     # optional substrings that must not appear
  files   = { "out.txt" = "exact text" }    # files expected in {work} after
  absent  = ["half-written.o"]              # files that must not exist after

Each case runs in a fresh directory {work}; {bin} is the folder of the built
programs and {src} the source tree.  The driver prints one line per case and a
closing "N passed, N failed" line, and exits 1 when any case failed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib


def expand(text, env):
    for key, value in env.items():
        text = text.replace("{" + key + "}", value)
    return text


def run_case(case, env):
    problems = []
    args = [expand(a, env) for a in case["args"]]
    if not os.path.isabs(args[0]) and "/" not in args[0]:
        candidate = os.path.join(env["bin"], args[0])
        if os.path.exists(candidate):
            args[0] = candidate
    for rel, text in case.get("setup", {}).items():
        path = os.path.join(env["work"], rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(expand(text, env))
    for rel, source in case.get("copy", {}).items():
        shutil.copyfile(expand(source, env), os.path.join(env["work"], rel))
    stdin = case.get("stdin")
    try:
        proc = subprocess.run(args, cwd=env["work"], capture_output=True,
                              input=None if stdin is None else expand(stdin, env).encode(),
                              stdin=subprocess.DEVNULL if stdin is None else None,
                              timeout=case.get("timeout", 60))
    except subprocess.TimeoutExpired:
        return ["timed out"]
    out = proc.stdout.decode("utf-8", "replace")
    err = proc.stderr.decode("utf-8", "replace")
    want_status = case.get("status", 0)
    if proc.returncode != want_status:
        problems.append(f"exit status {proc.returncode}, expected {want_status}")
    for stream, got in (("stdout", out), ("stderr", err)):
        if stream in case and got != expand(case[stream], env):
            problems.append(f"{stream} differs:\n--- expected\n{expand(case[stream], env)}--- got\n{got}")
        for piece in case.get(stream + "_contains", []):
            if expand(piece, env) not in got:
                problems.append(f"{stream} lacks {piece!r}:\n{got}")
        for text in case.get(stream + "_absent", []):
            if expand(text, env) in got:
                problems.append(f"{stream} has {text!r}:\n{got}")
    for rel, text in case.get("files", {}).items():
        path = os.path.join(env["work"], rel)
        if not os.path.exists(path):
            problems.append(f"file {rel} was not produced")
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            got = f.read()
        if got != expand(text, env):
            problems.append(f"file {rel} differs:\n--- expected\n{text}--- got\n{got}")
    for rel in case.get("absent", []):
        if os.path.exists(os.path.join(env["work"], rel)):
            problems.append(f"file {rel} exists")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--src", required=True)
    parser.add_argument("cases", nargs="+")
    opts = parser.parse_args()
    passed = failed = 0
    for cases_path in opts.cases:
        with open(cases_path, "rb") as f:
            table = tomllib.load(f)
        for case in table.get("case", []):
            work = tempfile.mkdtemp(prefix="e2e-")
            env = {"bin": os.path.abspath(opts.bin), "src": os.path.abspath(opts.src), "work": work}
            try:
                problems = run_case(case, env)
            finally:
                shutil.rmtree(work, ignore_errors=True)
            if problems:
                failed += 1
                print(f"FAIL {case['name']}")
                for p in problems:
                    print("  " + p.replace("\n", "\n  "))
            else:
                passed += 1
                print(f"ok   {case['name']}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
