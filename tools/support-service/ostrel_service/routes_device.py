"""Device API routes (the host side's calls). Later issues add the
enrolment, authentication, guest, session, signaling, presence, network and
ICE routes here or in further routes_device_*.py modules."""
from .core import BadRequest, json_reply
from .model import is_valid_id

CAPABILITIES_HEADER = "X-ostrel-Capabilities"


def offers_page(ctx):
    """GET api/v1/devices/self/offers?after=<cursor>: one page of the pending
    offers for the authenticated device, ascending by session id, all after
    the cursor; next_cursor is the last session id when more follow."""
    tok = ctx.bearer_device()
    after = ctx.query_one("after")
    if after is None:
        raise BadRequest("after is required once")
    if after != "" and not is_valid_id(after):
        raise BadRequest("after is not an identifier")
    limit = int(ctx.model.settings.get("offers_page_size", 200))
    page, more = ctx.model.offers_page(tok.device_id, after, limit)
    doc = {"offers": [o.to_document() for o in page]}
    doc["next_cursor"] = page[-1].session_id if more and page else ""
    return json_reply(doc)


def register(router, service):
    router.add("GET", "/api/v1/devices/self/offers", offers_page)
