#!/usr/bin/python3
"""Runs the service's signing code on a batch of requests, for the C++
cross-language tests: reads a JSON array of requests on standard input and
writes a JSON array of answers (one per request) on standard output.

Each request is {"op": <name>, ...}; keys and seeds are unpadded base64url.
  sign_description {description, seed}             -> {envelope}
  devkey_proof_lines {context, role, fingerprint, seed, device_id} -> {lines}
  verify_envelope {envelope, context, role, expected_digest, origin, now}
                                                    -> {ok, kind | description, digest}
  verify_devkey_proof {context, description}        -> {ok, kind | proof}
  make_lease {claims, seed}                         -> {token}
  verify_lease {token, issuer, public_key, nonce, now} -> {ok, kind | claims}
  challenge_statement {challenge}                   -> {statement}
  sign {seed, message}                              -> {signature}
  verify {public_key, message, signature}           -> {ok}
  device_key_fingerprint {public_key}               -> {fingerprint}
  key_document {issuer, public_key}                 -> {document}
  turn_credentials {secret, expires_at, suffix}     -> {username, credential}
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ostrel_service import signing  # noqa: E402


def key(seed):
    return signing.key_from_seed(signing.b64url_strict(seed))


def run(req):
    op = req["op"]
    if op == "sign_description":
        return {"envelope": signing.sign_envelope(req["description"], key(req["seed"]))}
    if op == "devkey_proof_lines":
        return {"lines": signing.devkey_proof_lines(req["context"], req["role"],
                                                    req["fingerprint"], key(req["seed"]),
                                                    req["device_id"])}
    if op == "verify_envelope":
        try:
            d, digest = signing.verify_envelope(req["envelope"], req["context"], req["role"],
                                                req["expected_digest"], req["origin"],
                                                req["now"])
            return {"ok": True, "description": d, "digest": digest}
        except signing.Refused as e:
            return {"ok": False, "kind": e.kind}
    if op == "verify_devkey_proof":
        try:
            return {"ok": True, "proof": signing.verify_devkey_proof(req["context"],
                                                                     req["description"])}
        except signing.Refused as e:
            return {"ok": False, "kind": e.kind}
    if op == "make_lease":
        return {"token": signing.make_lease(req["claims"], key(req["seed"]))}
    if op == "verify_lease":
        try:
            claims = signing.verify_lease(req["token"], req["issuer"],
                                          signing.b64url_strict(req["public_key"]),
                                          req["nonce"], req["now"])
            return {"ok": True, "claims": claims}
        except signing.Refused as e:
            return {"ok": False, "kind": e.kind}
    if op == "challenge_statement":
        return {"statement": signing.challenge_statement(req["challenge"]).decode("utf-8")}
    if op == "sign":
        return {"signature": signing.b64url(key(req["seed"]).sign(req["message"].encode()))}
    if op == "verify":
        return {"ok": signing.verify_ed25519(signing.b64url_strict(req["public_key"]),
                                             req["message"].encode(),
                                             signing.b64url_strict(req["signature"]) or b"")}
    if op == "device_key_fingerprint":
        return {"fingerprint": signing.device_key_fingerprint(req["public_key"])}
    if op == "key_document":
        return {"document": signing.signing_key_document(req["issuer"],
                                                         req["public_key"]).decode()}
    if op == "turn_credentials":
        u, c = signing.turn_credentials(req["secret"], req["expires_at"], req["suffix"])
        return {"username": u, "credential": c}
    raise ValueError(f"unknown op {op}")


def main() -> int:
    requests = json.load(sys.stdin)
    json.dump([run(r) for r in requests], sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
