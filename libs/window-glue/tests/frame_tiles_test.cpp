// Where two frames' pictures differ, from their lists of triangles: the
// tiles a changed triangle touches (its old and its new place), a changed
// texture's triangles, a new drawing order, a new clip rectangle; a new
// size or state changes everything.
#include "../src/frame_tiles.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

namespace ostrel::window_glue {

// Lets gtest print a box as its four edges when an expectation fails. It stays outside the unnamed
// namespace so that argument-dependent lookup can find it.
void PrintTo(const PixelBox& b, std::ostream* os) {
  *os << "{" << b.x0 << "," << b.y0 << "," << b.x1 << "," << b.y1 << "}";
}

namespace {

// Eight by four tiles of 32 pixels, the grid on which the expected boxes below lie.
constexpr PixelSize kWindow{256, 128};

struct Quad {
  float x0, y0, x1, y1;
  ImU32 col = 0xFF2040D0u;
};
struct Command {
  std::uint64_t texture = 1;  // the font atlas
  ImVec4 clip{0, 0, 256, 128};
  std::vector<Quad> quads;
};
// Everything build() is given, in a form a case can alter piece by piece.
struct Scene {
  std::vector<std::vector<Command>> lists;
  PixelSize fb = kWindow;
  std::uint64_t state = 7;
  // Gives a texture's content version; the same number in both frames means its pixels didn't
  // change.
  std::function<std::uint64_t(std::uint64_t)> version = [](std::uint64_t) { return 1; };
  // Runs on each list once it is filled, to make damage that quads can't express.
  std::function<void(ImDrawList&)> tamper;
};

// The lists of a scene, two triangles a quad.
FrameTiles tiles_of(const Scene& s) {
  // Owns the lists while `pointers` lends them to ImDrawData; both must live until build()
  // returns.
  std::vector<std::unique_ptr<ImDrawList>> lists;
  std::vector<ImDrawList*> pointers;
  for (const auto& commands : s.lists) {
    // No shared data is needed, as the buffers are filled by hand and not through ImGui's drawing
    // calls.
    auto l = std::make_unique<ImDrawList>(nullptr);
    for (const Command& c : commands) {
      ImDrawCmd cmd;
      cmd.ClipRect = c.clip;
      cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(c.texture));
      cmd.VtxOffset = 0;
      cmd.IdxOffset = static_cast<unsigned>(l->IdxBuffer.Size);
      for (const Quad& q : c.quads) {
        // Indices count from the start of the list, not of the command, which fits the VtxOffset
        // of 0.
        const auto base = static_cast<ImDrawIdx>(l->VtxBuffer.Size);
        for (const ImVec2 p :
             {ImVec2(q.x0, q.y0), ImVec2(q.x1, q.y0), ImVec2(q.x1, q.y1), ImVec2(q.x0, q.y1)}) {
          l->VtxBuffer.push_back(ImDrawVert{p, ImVec2(0.5f, 0.5f), q.col});
        }
        for (const int i : {0, 1, 2, 0, 2, 3}) {
          l->IdxBuffer.push_back(static_cast<ImDrawIdx>(base + i));
        }
      }
      // What was added since IdxOffset: the image in base() follows two quads, so it has offset 12
      // and count 6.
      cmd.ElemCount = static_cast<unsigned>(l->IdxBuffer.Size) - cmd.IdxOffset;
      l->CmdBuffer.push_back(cmd);
    }
    if (s.tamper) {
      s.tamper(*l);
    }
    pointers.push_back(l.get());
    lists.push_back(std::move(l));
  }
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = pointers.data();
  data.CmdListsCount = static_cast<int>(pointers.size());
  data.DisplayPos = ImVec2(0, 0);
  data.DisplaySize = ImVec2(static_cast<float>(s.fb.width), static_cast<float>(s.fb.height));
  data.FramebufferScale = ImVec2(1, 1);
  // The result outlives the lists, which are freed on return, so later comparisons rest on what
  // build() kept.
  FrameTiles t;
  t.build(&data, s.fb, s.state, s.version);
  return t;
}

// A background over the whole window, a dot, a row of text, an image.
Scene base() {
  Scene s;
  s.lists = {
      {Command{1, {0, 0, 256, 128}, {Quad{0, 0, 256, 128, 0xFF101010u}, Quad{40, 40, 50, 50}}},
       Command{5, {0, 0, 256, 128}, {Quad{160, 70, 220, 110, 0xFFFFFFFFu}}}},
      {Command{1, {0, 0, 256, 128}, {Quad{8, 100, 14, 110}, Quad{15, 100, 21, 110}}}},
  };
  return s;
}

TEST(FrameTiles, OnlyTheTilesOfWhatChangedDiffer) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> change;
    bool whole;
    std::vector<PixelBox> boxes;
  };
  // Boxes are whole tiles touched after a triangle's bounds grow by a margin of 2 pixels. Their
  // order counts, since the vectors are compared element by element; a whole change comes with no
  // boxes.
  const std::vector<Case> cases = {
      {"nothing", [](Scene&) {}, false, {}},
      {"the dot's colour (its tile, with the margin inside it)",
       [](Scene& s) { s.lists[0][0].quads[1].col = 0xFF20D040u; },
       false,
       {{32, 32, 64, 64}}},
      {"the dot moved: its old and its new tiles",
       [](Scene& s) {
         // With the margin the dot covers x 38 to 52 before and 102 to 116 after, hence tiles 32
         // to 64 and 96 to 128; the tile between them stays out.
         s.lists[0][0].quads[1] = Quad{104, 40, 114, 50};
       },
       false,
       {{32, 32, 64, 64}, {96, 32, 128, 64}}},
      {"a sub-pixel move at a tile's edge reaches the next tile (the margin)",
       [](Scene& s) {
         // 62.5 plus the margin of 2 is 64.5, just past the tile edge at 64.
         s.lists[0][0].quads[1] = Quad{40, 40, 62.5f, 50};
       },
       false,
       {{32, 32, 96, 64}}},
      {"the image's texture content: the image's tiles only",
       [](Scene& s) {
         // Only the image uses texture 5; widened it is 158 to 222 by 68 to 112, which rounds out
         // to these tiles.
         s.version = [](std::uint64_t t) -> std::uint64_t { return t == 5 ? 2 : 1; };
       },
       false,
       {{128, 64, 224, 128}}},
      {"the font atlas: every tile that draws with it",
       [](Scene& s) {
         // The background draws with texture 1 too, so this reaches the whole window, yet as a box
         // and not as a whole change.
         s.version = [](std::uint64_t t) -> std::uint64_t { return t == 1 ? 2 : 1; };
       },
       false,
       {{0, 0, 256, 128}}},
      {"one vertex of the image: all of the image (it is drawn as one)",
       [](Scene& s) { s.lists[0][1].quads[0].col = 0xFFFFFFFEu; },
       false,
       {{128, 64, 224, 128}}},
      {"a new clip rectangle of the text",
       [](Scene& s) { s.lists[1][0].clip = ImVec4(0, 0, 18, 128); },
       false,
       {{0, 96, 32, 128}}},
      {"the lists in the other order (the text under the background)",
       [](Scene& s) { std::swap(s.lists[0], s.lists[1]); },
       false,
       {{0, 96, 32, 128}}},
      {"a list gone: its tiles", [](Scene& s) { s.lists.pop_back(); }, false, {{0, 96, 32, 128}}},
      {"a triangle wholly outside its clip rectangle changes nothing",
       [](Scene& s) {
         s.lists[1][0].clip = ImVec4(0, 0, 30, 128);
         // The expected box comes from the text's own new clip. This quad starts at x 200, past
         // the clip's edge at 30, so no box appears around it.
         s.lists[1].push_back(Command{1, {0, 0, 30, 128}, {Quad{200, 10, 210, 20}}});
       },
       false,
       {{0, 96, 32, 128}}},
      {"another framebuffer size",
       [](Scene& s) {
         s.fb = {255, 128};
       },
       true,
       {}},
      {"another state (clear colour, the atlas's white point)",
       [](Scene& s) { s.state = 8; },
       true,
       {}},
      {"an index past its list: the command's clip rectangle",
       [](Scene& s) {
         s.tamper = [](ImDrawList& l) {
           // Picks the text's list: two quads make 12 indices, while the other list has 18. It
           // holds 8 vertices, so index 200 points past them.
           if (l.IdxBuffer.Size == 12) {
             l.IdxBuffer[11] = 200;
           }
         };
       },
       false,
       {{0, 0, 256, 128}}},
      {"a NaN position: the command's clip rectangle",
       [](Scene& s) {
         // A clip smaller than the window, so that falling back to it can be told from marking
         // everything.
         s.lists[1][0].clip = ImVec4(0, 64, 64, 128);
         // x1 goes into corners 1 and 2, and corner 2 belongs to both triangles, so neither has
         // usable bounds.
         s.lists[1][0].quads[0].x1 = std::numeric_limits<float>::quiet_NaN();
       },
       false,
       {{0, 64, 64, 128}}},
      {"nine boxes of dots: one box around them",
       [](Scene& s) {
         // Dots at x 8, 72, 136, 200 and y 2, 66 leave a free tile between neighbours, so these
         // eight can't join; the ninth, below, touches another only at a corner.
         for (int i = 0; i < 8; ++i) {
           const float x = (i % 4) * 64.0f + 8;
           const float y = (i / 4) * 64.0f + 2;
           s.lists[0][0].quads.push_back(Quad{x, y, x + 4, y + 4});
         }
         s.lists[0][0].quads.push_back(Quad{234, 100, 238, 104});
       },
       false,
       {{0, 0, 256, 128}}},
  };
  const FrameTiles before = tiles_of(base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s = base();
    // Found by the start of its label, so renaming that case sends it down the ordinary path.
    if (std::string(c.what).starts_with("a NaN")) {
      // Compared with the same clip rectangle, without the NaN.
      Scene plain = base();
      plain.lists[1][0].clip = ImVec4(0, 64, 64, 128);
      c.change(s);
      const auto change = FrameTiles::compare(tiles_of(plain), tiles_of(s));
      EXPECT_EQ(change.whole, c.whole);
      EXPECT_EQ(change.boxes, c.boxes);
      continue;
    }
    c.change(s);
    const auto change = FrameTiles::compare(before, tiles_of(s));
    EXPECT_EQ(change.whole, c.whole);
    EXPECT_EQ(change.boxes, c.boxes);
  }
}

TEST(FrameTiles, NoFrameBeforeIsAWholeChangeAndCommandBoxesFollowTheirTriangles) {
  FrameTiles none;
  EXPECT_TRUE(FrameTiles::compare(none, tiles_of(base())).whole);
  FrameTiles t = tiles_of(base());
  // One box a command, widened by the margin and clipped to the window.
  const std::vector<PixelBox> want = {{0, 0, 256, 128}, {158, 68, 222, 112}, {6, 98, 23, 112}};
  // The background would reach from -2 to 258 and is cut to the window; the two text quads, 8 to
  // 14 and 15 to 21, share one box from 6 to 23.
  EXPECT_EQ(t.command_boxes(), want);
  // After clear() the object counts as no frame again, so the next comparison is a whole change.
  t.clear();
  EXPECT_TRUE(FrameTiles::compare(t, tiles_of(base())).whole);
}

}  // namespace
}  // namespace ostrel::window_glue
