#!/usr/bin/python3
"""Runs the ostrel local support service on loopback.

  /usr/bin/python3 tools/support-service/support_service.py \\
      --state-file /tmp/svc/state.json --dev-keys build/dev/dev-keys

serves HTTPS (test CA made at start) and plain HTTP on 127.0.0.1, and a
control interface on a third port; writes the origins, the CA file and the
control URL and token to the state file once it is listening, and stops on
SIGTERM, SIGINT or a control request. See README.md beside this file.
"""
import argparse
import json
import os
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ostrel_service.core import Service, write_state_file  # noqa: E402


def parse_args(argv):
    p = argparse.ArgumentParser(description="ostrel local support service")
    p.add_argument("--state-file", required=True,
                   help="where the state document (origins, CA file, control URL) is written")
    p.add_argument("--work-dir", help="folder for the TLS files (default: the state file's)")
    p.add_argument("--https-port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--http-port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--control-port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--dev-keys", help="development key folder (lease-signing.private)")
    p.add_argument("--lease-key", help="PEM file of the Ed25519 lease-signing key")
    p.add_argument("--update-key", help="PEM file of the Ed25519 key that signs update manifests")
    p.add_argument("--device-token-prefix", default="dvt_")
    p.add_argument("--guest-ticket-prefix", default="gst_")
    p.add_argument("--seed", help="JSON seed document loaded into the model at start")
    p.add_argument("--watch-parent", type=int, metavar="PID",
                   help="stop when this process (the test that started us) is gone")
    p.add_argument("--verbose", action="store_true")
    return p.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    state_file = os.path.abspath(args.state_file)
    work_dir = os.path.abspath(args.work_dir or os.path.dirname(state_file))
    lease_key = args.lease_key
    if lease_key is None and args.dev_keys:
        lease_key = os.path.join(args.dev_keys, "lease-signing.private")
    service = Service(work_dir, args.https_port, args.http_port, args.control_port,
                      lease_key_path=lease_key,
                      device_token_prefix=args.device_token_prefix,
                      guest_ticket_prefix=args.guest_ticket_prefix, verbose=args.verbose)
    # The update manifests' signer (routes_update.py reads it when an offer is made).
    service.update_key_path = args.update_key
    if service.update_key_path is None and args.dev_keys:
        service.update_key_path = os.path.join(args.dev_keys, "update-signing.private")
    if args.seed:
        with open(args.seed, encoding="utf-8") as f:
            service.model.seed(json.load(f))

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: service.request_stop())
    service.start()
    state = service.state()
    write_state_file(state_file, state)
    print(json.dumps(state), flush=True)
    try:
        while not service.stopping.wait(0.2):
            if args.watch_parent and os.getppid() != args.watch_parent:
                break
    finally:
        service.stop()
        # The CA is made fresh at every start: nothing of it is kept.
        shutil.rmtree(os.path.dirname(service.pki["ca_file"]), ignore_errors=True)
        try:
            os.unlink(state_file)
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
