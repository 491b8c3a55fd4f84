"""Routes for testing the HTTP layer itself."""
import base64

from .core import json_reply


def echo(ctx):
    """Any method on /test/echo (and below it): the request as received."""
    try:
        text = ctx.body.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    return json_reply({
        "method": ctx.method,
        "target": ctx.target,
        "path": ctx.path,
        "query": ctx.raw_query,
        "headers": [[n, v] for n, v in ctx.headers],
        "body": text,
        "body_base64": base64.b64encode(ctx.body).decode("ascii"),
        "scheme": ctx.scheme,
        "connection": ctx.connection_id,
    })


def register(router, service):
    router.add("*", "/test/echo", echo)
    router.add("*", "/test/echo/{rest}", echo)
