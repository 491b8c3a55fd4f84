"""What the device and the controller routes share: header names, the form
of a connection code and the 409 error."""

import re

from .core import HandlerError

NAME_HEADER = "X-Kavrin-Name"
ICE_HEADER = "X-ostrel-ICE"
ICE_HEADER_VALUE = "direct-relay-v1"
CODE_RE = re.compile(r"[0-9]{9}\Z")


class Conflict(HandlerError):
    status = 409
    code = "conflict"
