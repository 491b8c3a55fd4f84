/*
 * Pins the version 1 wire format from both ends: the exact JSON the encoders write, and which
 * hand-written JSON the parsers accept. Requests pass through two stages, decoding for shape and
 * then validation for ranges and names, and the frame parser applies both. Responses are tested
 * through their frame parser, which gives one verdict. Round trips show that written messages read
 * back equal, and the frame tests probe the size limits and the binary layout of data frames.
 * Hand-built frames matter because the encoders cannot be made to produce many of the bad inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/file-protocol/v1/frames.hpp"
#include "ostrel/file-protocol/v1/request.hpp"
#include "ostrel/file-protocol/v1/response.hpp"

namespace ostrel::file_protocol::v1 {
namespace {

// 64 lowercase hex digits, so a row that uses it can fail only for some other reason.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Puts the magic byte and the kind byte before the text and checks nothing, so broken JSON,
// oversized text or the wrong kind can reach the parsers.
Bytes frame_of(std::string_view json, std::uint8_t kind = kControlKind) {
  Bytes f = {kFrameMagic, kind};
  f.insert(f.end(), json.begin(), json.end());
  return f;
}

std::optional<Request> parsed_request(std::string_view json) {
  return parse_control_frame(frame_of(json));
}
std::optional<Response> parsed_response(std::string_view json) {
  return parse_response_frame(frame_of(json));
}

TEST(V1Request, WrittenForms) {
  // Field order is part of what is compared: "op" comes first, then the fields in a fixed order,
  // with no white space.
  EXPECT_EQ(encode_file_op(request::Ack{7, 16366}), R"({"op":"ack","id":7,"offset":16366})");
  EXPECT_EQ(encode_file_op(request::List{1, "", ""}),
            R"({"op":"list","id":1,"path":"","after":""})");
  EXPECT_EQ(encode_file_op(request::Put{3, "a \"q\" \\ \x01\t/é", 5}),
            "{\"op\":\"put\",\"id\":3,\"path\":\"a \\\"q\\\" \\\\ \\u0001\\t/é\",\"size\":5}");
  // The byte 0xff never occurs in UTF-8, so this path has no JSON form and the encoder returns an
  // empty result.
  EXPECT_FALSE(encode_file_op(request::Get{1, "\xff"}));
  // Every request written decodes to itself.
  const std::vector<Request> all = {
      request::List{1, "docs", "a"}, request::Get{2, "a/b"}, request::Put{3, "x", 0},
      request::Finish{4, kDigest},   request::Ack{5, 0},     request::Cancel{6}};
  // Each request goes round twice, once as bare JSON and once as a frame. The second trip also
  // runs the request rules, so the samples above must be valid and not merely encodable.
  for (const Request& r : all) {
    auto json = encode_file_op(r);
    ASSERT_TRUE(json);
    EXPECT_EQ(decode_file_request(*json), r) << *json;
    EXPECT_EQ(parse_control_frame(*encode_file_control_frame(r)), r) << *json;
  }
}

TEST(V1Request, Rules) {
  const std::string p16 = "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p";
  const std::string p17 = p16 + "/q";
  // The two flags keep the stages apart. A missing field, an extra field, a wrong type or an
  // unknown op fails decoding; a value out of range or a bad path decodes and fails validation.
  // Where decodes is false there is no request to validate, and valid is set to false.
  struct C {
    std::string json;
    bool decodes;
    bool valid;
  };
  // Ids run from 1 to 9007199254740991, which is 2^53 - 1, while sizes and offsets may also be 0.
  // The value 2^53 still decodes, so the range check must catch it. A request may also come as an
  // array with the op first, and object fields may come in any order. An empty path is good for
  // list but not for get or put.
  const std::vector<C> cases = {
      {R"({"op":"cancel","id":1})", true, true},
      {R"({"op":"cancel","id":0})", true, false},
      {R"({"op":"cancel","id":9007199254740991})", true, true},
      {R"({"op":"cancel","id":9007199254740992})", true, false},
      {R"({"id":2,"op":"cancel"})", true, true},
      {R"(["cancel",2])", true, true},
      {R"({"op":"Cancel","id":2})", false, false},
      {R"({"op":"list","id":1,"path":"","after":""})", true, true},
      {R"({"op":"list","id":1,"path":""})", false, false},
      {R"({"op":"list","id":1,"path":"docs","after":"a/b"})", true, false},
      {R"({"op":"list","id":1,"path":"..","after":""})", true, false},
      {R"({"op":"get","id":1,"path":""})", true, false},
      {R"({"op":"get","id":1,"path":"a","size":1})", false, false},
      {R"({"op":"put","id":1,"path":"","size":1})", true, false},
      {"{\"op\":\"get\",\"id\":1,\"path\":\"" + p16 + "\"}", true, true},
      {"{\"op\":\"get\",\"id\":1,\"path\":\"" + p17 + "\"}", true, false},
      {R"({"op":"get","id":1,"path":"a//b"})", true, false},
      {R"({"op":"get","id":1,"path":"/a"})", true, false},
      {R"({"op":"get","id":1,"path":"a/"})", true, false},
      {R"({"op":"put","id":1,"path":"a","size":9007199254740991})", true, true},
      {R"({"op":"put","id":1,"path":"a","size":9007199254740992})", true, false},
      {R"({"op":"put","id":1,"path":"a","size":0})", true, true},
      {"{\"op\":\"finish\",\"id\":1,\"sha256\":\"" + kDigest + "\"}", true, true},
      {"{\"op\":\"finish\",\"id\":1,\"sha256\":\"" + std::string(64, 'A') + "\"}", true, false},
      {"{\"op\":\"finish\",\"id\":1,\"sha256\":\"" + std::string(63, 'a') + "\"}", true, false},
      {"{\"op\":\"finish\",\"id\":1,\"sha256\":\"" + std::string(65, 'a') + "\"}", true, false},
      {"{\"op\":\"finish\",\"id\":1,\"sha256\":\"" + std::string(64, 'g') + "\"}", true, false},
      {R"({"op":"ack","id":1,"offset":0})", true, true},
      {R"({"op":"ack","id":"1","offset":0})", false, false},
      {R"({"op":"ack","id":1,"offset":9007199254740992})", true, false},
  };
  for (const C& c : cases) {
    auto r = decode_file_request(c.json);
    EXPECT_EQ(r.has_value(), c.decodes) << c.json;
    // The request exists only after a successful decode, so the rules are checked inside this
    // test.
    if (r) {
      EXPECT_EQ(validate_request(*r), c.valid) << c.json;
    }
    // The frame parser must agree with both stages taken together: id 0 decodes, yet its frame is
    // refused.
    EXPECT_EQ(parsed_request(c.json).has_value(), c.decodes && c.valid) << c.json;
  }
}

TEST(V1Response, WrittenForms) {
  // An empty "next" is written as an empty string and not left out; the rules below refuse a
  // listing without that field.
  EXPECT_EQ(encode_file_response(response::Listed{3, {{"a", true, 0}, {"b.txt", false, 9}}, ""}),
            R"({"op":"listed","id":3,"entries":[{"name":"a","directory":true,"size":0},)"
            R"({"name":"b.txt","directory":false,"size":9}],"next":""})");
  EXPECT_EQ(encode_file_response(response::Error{4, ErrorCode::NotFound}),
            R"({"op":"error","id":4,"code":"not_found"})");
  EXPECT_EQ(encode_file_response(response::Ready{true, false, 5, 16366}),
            R"({"op":"ready","read":true,"write":false,"max_file_bytes":5,"chunk_bytes":16366})");
  const std::vector<Response> all = {
      response::Budget{8000, 256}, response::Ready{true, true, 1, 16366},
      response::Listed{1, {}, ""}, response::Begin{2, 0},
      response::Ack{3, 5},         response::Complete{4, 7, kDigest},
      response::Cancelled{5},      response::Error{6, ErrorCode::Integrity},
  };
  // Parsing applies the response rules, so the samples keep to the limits: the budget has the
  // lowest nonzero rate, 8000, and the smallest chunk, 256.
  for (const Response& r : all) {
    auto json = encode_file_response(r);
    ASSERT_TRUE(json);
    EXPECT_EQ(parse_response_frame(*encode_file_response_frame(r)), r) << *json;
  }
}

TEST(V1Response, Rules) {
  // Builds an array of n entries named f0, f1 and so on. The names differ, so with 33 entries the
  // count is at fault and not a repeated name.
  auto entries = [](std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
      s += (i ? "," : "") + std::string("{\"name\":\"f") + std::to_string(i) +
           "\",\"directory\":false,\"size\":1}";
    }
    return s + "]";
  };
  struct C {
    std::string json;
    bool ok;
  };
  // A budget rate is 0 or lies between 8000 and 2000000, and its chunk size lies between 256 and
  // 8192. Integers must be written as plain digits: 5.0 and 5e0 fail although they equal 5. Entry
  // names are compared with case, so "a" and "A" may share a page but "a" may not appear twice,
  // even as a file and a directory. White space may follow the object, and nothing else may.
  const std::vector<C> cases = {
      {R"({"op":"budget","bps":0,"chunk_bytes":256})", true},
      {R"({"op":"budget","bps":8000,"chunk_bytes":8192})", true},
      {R"({"op":"budget","bps":2000000,"chunk_bytes":1000})", true},
      {R"({"op":"budget","bps":7999,"chunk_bytes":1000})", false},
      {R"({"op":"budget","bps":2000001,"chunk_bytes":1000})", false},
      {R"({"op":"budget","bps":4294967296,"chunk_bytes":1000})", false},
      {R"({"op":"budget","bps":8000,"chunk_bytes":255})", false},
      {R"({"op":"budget","bps":8000,"chunk_bytes":8193})", false},
      {R"({"op":"ready","read":true,"write":true,"max_file_bytes":1,"chunk_bytes":16366})", true},
      {R"({"op":"ready","read":true,"write":true,"max_file_bytes":1,"chunk_bytes":16384})", false},
      {R"({"op":"ready","read":true,"write":true,"max_file_bytes":1,"chunk_bytes":8192})", false},
      {R"({"op":"ready","read":true,"write":true,"max_file_bytes":0,"chunk_bytes":16366})", false},
      {R"({"op":"begin","id":0,"size":0})", false},
      {R"({"op":"begin","id":9007199254740991,"size":0})", true},
      {R"({"op":"begin","id":9007199254740992,"size":0})", false},
      {R"({"op":"begin","id":5.0,"size":0})", false},
      {R"({"op":"begin","id":5e0,"size":0})", false},
      {R"({"op":"begin","id":-5,"size":0})", false},
      {"{\"op\":\"listed\",\"id\":1,\"entries\":" + entries(32) + ",\"next\":\"f31\"}", true},
      {"{\"op\":\"listed\",\"id\":1,\"entries\":" + entries(33) + ",\"next\":\"\"}", false},
      {R"({"op":"listed","id":1,"entries":[],"next":""})", true},
      {R"({"op":"listed","id":1,"entries":[]})", false},
      {R"({"op":"listed","id":1,"entries":[],"next":null})", false},
      {R"({"op":"listed","id":1,"entries":[],"next":".."})", false},
      {R"({"op":"listed","id":1,"entries":[["a",false,1],["A",true,0]],"next":""})", true},
      {R"({"op":"listed","id":1,"entries":[["a",false,1],["a",true,0]],"next":""})", false},
      {R"({"op":"listed","id":1,"entries":[["a.",false,1]],"next":""})", false},
      {R"({"op":"listed","id":1,"entries":[["a",false,9007199254740992]],"next":""})", false},
      {R"({"op":"listed","id":1,"entries":[{"name":"a","directory":false}],"next":""})", false},
      {"{\"op\":\"complete\",\"id\":1,\"size\":3,\"sha256\":\"" + kDigest + "\"}", true},
      {"{\"op\":\"complete\",\"id\":1,\"size\":3,\"sha256\":\"" + std::string(63, 'a') + "\"}",
       false},
      {"{\"op\":\"complete\",\"id\":1,\"size\":3,\"sha256\":\"" + std::string(64, 'F') + "\"}",
       false},
      {R"({"op":"ack","id":1,"offset":5,"size":1})", false},
      {R"({"op":"error","id":1,"code":"exists"})", true},
      {R"({"op":"error","id":1,"code":{"exists":null}})", true},
      {R"({"op":"error","id":1,"code":{"exists":{}}})", true},
      {R"({"op":"error","id":1,"code":"EXISTS"})", false},
      {R"({"op":"error","id":1,"code":4})", false},
      {R"({"op":"error","id":1,"code":"no_space"})", false},  // a version 2 code
      {R"({"id":1,"code":"io","op":"error"})", true},
      {R"({"op":"error","op":"error","id":1,"code":"io"})", false},
      {R"({"op":"oops","id":1})", false},
      {"{\"op\":\"cancelled\",\"id\":1} \r\n\t", true},
      {R"({"op":"cancelled","id":1}x)", false},
  };
  for (const C& c : cases) {
    EXPECT_EQ(parsed_response(c.json).has_value(), c.ok) << c.json;
  }
  // A code written as a one-key object must yield the same value as the plain string, not merely
  // be accepted.
  EXPECT_EQ(parsed_response(R"({"op":"error","id":1,"code":{"io":null}})"),
            parsed_response(R"({"op":"error","id":1,"code":"io"})"));
}

TEST(V1Response, ErrorCodesAreTheirOwn) {
  const std::vector<std::pair<ErrorCode, std::string_view>> codes = {
      {ErrorCode::Denied, "denied"},       {ErrorCode::Invalid, "invalid"},
      {ErrorCode::Busy, "busy"},           {ErrorCode::NotFound, "not_found"},
      {ErrorCode::Exists, "exists"},       {ErrorCode::Limit, "limit"},
      {ErrorCode::Integrity, "integrity"}, {ErrorCode::Io, "io"}};
  // The table is in numeric order, so this counter pins the enum values from 0 for denied to 7 for
  // io. Moving an enumerator breaks the test even if its name still converts.
  std::uint8_t n = 0;
  for (const auto& [code, name] : codes) {
    EXPECT_EQ(static_cast<std::uint8_t>(code), n++);
    EXPECT_EQ(wire_name(code), name);
    EXPECT_EQ(error_code_from_wire(name), code);
  }
  // These names belong to version 2, and the version 1 lookup must not know them.
  for (std::string_view v2_only : {"no_space", "too_large_for_fs", "source_changed"}) {
    EXPECT_FALSE(error_code_from_wire(v2_only)) << v2_only;
  }
}

TEST(V1Response, LongestListingPageFits) {
  // 32 entries with names of 255 bytes and the largest sizes, and such a
  // `next`, still fit one control frame of this version.
  response::Listed page{kMaxWireValue, {}, std::string(255, 'z')};
  // The leading number, 100 to 131, keeps the names distinct once they are filled up to 255 bytes;
  // equal names would make the page invalid. The entries are files because "false" is one byte
  // longer than "true". Each entry takes 308 bytes, and the whole frame comes to 10,204.
  for (std::size_t i = 0; i < 32; ++i) {
    std::string name = std::to_string(100 + i);
    name.resize(255, 'a');
    page.entries.push_back({name, false, kMaxWireValue});
  }
  auto frame = encode_file_response_frame(page);
  ASSERT_TRUE(frame);
  EXPECT_LE(frame->size(), kMaxControlFrame);
  EXPECT_EQ(parse_response_frame(*frame), Response(page));
}

TEST(V1Frames, ControlLimits) {
  // A request whose JSON is exactly 12,288 bytes encodes to 12,290 bytes.
  const std::string head = R"({"op":"get","id":1,"path":")";
  const std::string tail = R"("})";
  std::string path;
  // Adds one byte per pass, so the JSON lands exactly on the limit. A slash at each index that
  // leaves 255 modulo 256 cuts the path into components of at most 255 bytes, and neither
  // character needs an escape that would lengthen the JSON.
  while (head.size() + path.size() + tail.size() < kMaxControlJson) {
    path += path.size() % 256 == 255 ? '/' : 'a';
  }
  auto frame = encode_file_control_frame(request::Get{1, path});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), kMaxControlFrame);
  // One more byte of path makes the JSON 12,289 bytes, and the encoder refuses it for its size.
  EXPECT_FALSE(encode_file_control_frame(request::Get{1, path + "a"}));
  // Such a frame parses when its JSON is valid (the path is too long to be
  // a valid request, so pad with white space instead).
  std::string json = R"({"op":"cancel","id":1})";
  // Spaces after the closing brace are legal JSON, so the text grows to the limit while the
  // message stays the same.
  json.resize(kMaxControlJson, ' ');
  EXPECT_TRUE(parse_control_frame(frame_of(json)));
  json += ' ';
  EXPECT_FALSE(parse_control_frame(frame_of(json)));
  // A frame with the right magic and kind but no JSON at all is refused.
  EXPECT_FALSE(parse_control_frame(Bytes{kFrameMagic, kControlKind}));
  EXPECT_FALSE(parse_control_frame(frame_of(R"({"op":"cancel","id":1})", kDataKind)));
  EXPECT_FALSE(parse_response_frame(frame_of(R"({"op":"cancelled","id":1})", kDataKind)));
  Bytes wrong = frame_of(R"({"op":"cancel","id":1})");
  // Only the magic byte changes; kind and JSON stay good, so the refusal comes from that byte.
  wrong[0] = 'X';
  EXPECT_FALSE(parse_control_frame(wrong));
  EXPECT_FALSE(parse_response_frame(wrong));
  // The encoder does not apply the request rules; the parser does.
  auto id0 = encode_file_control_frame(request::Cancel{0});
  ASSERT_TRUE(id0);
  EXPECT_FALSE(parse_control_frame(*id0));
  // A request frame is no response frame.
  EXPECT_FALSE(parse_response_frame(frame_of(R"({"op":"cancel","id":1})")));
}

TEST(V1Frames, DataFrames) {
  const Bytes one = {0xab};
  auto f = encode_data_frame(7, 9, one);
  ASSERT_TRUE(f);
  // The layout is the magic byte, the kind byte, the id and the offset as eight bytes each with
  // the highest first, then the payload from byte 18. The extra parentheses keep the macro from
  // splitting the list at its commas.
  EXPECT_EQ(*f, (Bytes{0x46, 0x01, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9, 0xab}));
  auto p = parse_data_frame(*f);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, 7u);
  EXPECT_EQ(p->offset, 9u);
  ASSERT_EQ(p->payload.size(), 1u);
  // The payload points into the frame, so it must not be used after the frame's bytes are freed or
  // moved.
  EXPECT_EQ(p->payload.data(), f->data() + 18);  // a view, not a copy

  const Bytes full(kMaxDataPayload, 1);
  // The limit applies to the offset where the payload starts, not to where it ends: a full payload
  // at the largest offset is still accepted.
  EXPECT_EQ(encode_data_frame(1, kMaxWireValue, full)->size(), kMaxDataFrame);
  EXPECT_TRUE(parse_data_frame(*encode_data_frame(1, kMaxWireValue, full)));
  EXPECT_FALSE(encode_data_frame(1, 0, Bytes{}));
  EXPECT_FALSE(encode_data_frame(1, 0, Bytes(kMaxDataPayload + 1, 1)));
  // Zero is refused as an id but is a normal offset, the start of the file.
  EXPECT_FALSE(encode_data_frame(0, 0, one));
  EXPECT_FALSE(encode_data_frame(kWireLimit, 0, one));
  EXPECT_TRUE(encode_data_frame(kMaxWireValue, 0, one));
  EXPECT_FALSE(encode_data_frame(1, kWireLimit, one));

  // Writes the layout by hand so that the parser meets values the encoder refuses. For id 7 the
  // shifts run from 56 down to 0, giving seven zero bytes and then 7. The loop index must be
  // signed, since an unsigned one would never fall below zero.
  auto raw = [](std::uint64_t id, std::uint64_t offset, std::size_t payload) {
    Bytes b = {0x46, 0x01};
    for (int i = 7; i >= 0; --i)
      b.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    for (int i = 7; i >= 0; --i)
      b.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    b.resize(b.size() + payload, 0x5a);
    return b;
  };
  // This frame is the 18-byte header alone; a data frame needs at least one byte of payload.
  EXPECT_FALSE(parse_data_frame(raw(1, 0, 0)));
  EXPECT_TRUE(parse_data_frame(raw(1, 0, 1)));
  EXPECT_TRUE(parse_data_frame(raw(1, 0, kMaxDataPayload)));
  EXPECT_FALSE(parse_data_frame(raw(1, 0, kMaxDataPayload + 1)));
  EXPECT_FALSE(parse_data_frame(raw(0, 0, 1)));
  EXPECT_FALSE(parse_data_frame(raw(kWireLimit, 0, 1)));
  EXPECT_TRUE(parse_data_frame(raw(kMaxWireValue, kMaxWireValue, 1)));
  EXPECT_FALSE(parse_data_frame(raw(1, kWireLimit, 1)));
  Bytes control = raw(1, 0, 1);
  control[1] = kControlKind;
  EXPECT_FALSE(parse_data_frame(control));
  // The kind is put back to data at the same time, so that this time the magic byte alone is
  // wrong.
  control[0] = 0x58;
  control[1] = kDataKind;
  EXPECT_FALSE(parse_data_frame(control));
}

}  // namespace
}  // namespace ostrel::file_protocol::v1
