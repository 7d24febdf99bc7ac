// Writing the name items of an MP4 file's ilst, and putting a region read
// before back.

#include "readers/Mp4File.h"

#include "readers/InputFile.h"
#include "readers/Mp4Boxes.h"
#include "readers/ReplacementFile.h"

#include <algorithm>
#include <optional>

using mp4::AppendBE;
using mp4::AppendHeader;
using mp4::Fourcc;
using mp4::ItunesName;
using mp4::ReadBE;

namespace {

using Bytes = std::span<const std::uint8_t>;

// Room left in a free box behind a rebuilt moov, so that the next change of a
// name fits without moving the audio again.
constexpr std::size_t kPadding = 1024;

// What a save changes: the new item of each key (empty: the item goes).
struct ItemChange {
  std::uint32_t Key = 0;
  std::vector<std::uint8_t> Item; // the whole item box; empty to remove it
  bool Done = false;
};

std::vector<std::uint8_t> TextItem(std::uint32_t key, const std::string& text) {
  std::vector<std::uint8_t> out;
  AppendHeader(out, key, 8 + 16 + text.size());
  AppendHeader(out, Fourcc("data"), 16 + text.size());
  AppendBE(out, 1, 4); // UTF-8
  AppendBE(out, 0, 4); // locale
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// trkn: two reserved bytes, the track, the total, two reserved bytes; the
// total kept as the file had it.
std::vector<std::uint8_t> TrackItem(std::uint16_t track, std::uint16_t total) {
  std::vector<std::uint8_t> out;
  AppendHeader(out, Fourcc("trkn"), 8 + 16 + 8);
  AppendHeader(out, Fourcc("data"), 16 + 8);
  AppendBE(out, 0, 4);
  AppendBE(out, 0, 4);
  AppendBE(out, 0, 2);
  AppendBE(out, track, 2);
  AppendBE(out, total, 2);
  AppendBE(out, 0, 2);
  return out;
}

// The compilation flag: an integer item of one byte (data type 21).
std::vector<std::uint8_t> FlagItem(std::uint32_t key, bool set) {
  std::vector<std::uint8_t> out;
  AppendHeader(out, key, 8 + 16 + 1);
  AppendHeader(out, Fourcc("data"), 16 + 1);
  AppendBE(out, 21, 4);
  AppendBE(out, 0, 4);
  out.push_back(set ? 1 : 0);
  return out;
}

struct Rewrite {
  std::vector<ItemChange> Changes;
  // Chunk offsets at or behind From move by Delta.
  std::uint64_t From = 0;
  std::int64_t Delta = 0;
  bool Overflow = false;
  bool IlstWritten = false;
  // A box on the way to the items (or an item) does not end where its parent
  // does: what is written behind it would be read by nobody.
  bool Damaged = false;
};

// Whether boxes fill their parent's bytes whole (fewer bytes than a header may
// be left at the end).
bool FillsWhole(const mp4::BoxList& list, std::size_t covered, std::size_t size) {
  return !list.Damaged && size - std::min(covered, size) < 8;
}

void AppendBox(std::vector<std::uint8_t>& out, std::uint32_t type, Bytes content) {
  AppendHeader(out, type, 8 + content.size());
  out.insert(out.end(), content.begin(), content.end());
}

std::vector<std::uint8_t> NewIlst(Bytes old, Rewrite& r) {
  std::vector<std::uint8_t> out;
  const mp4::BoxList items = mp4::Children(old);
  std::size_t covered = 0;
  for (const mp4::Box& item : items.Boxes) {
    covered = item.End();
    const auto change =
        std::find_if(r.Changes.begin(), r.Changes.end(), [&item](const ItemChange& c) { return c.Key == item.Type; });
    if (change == r.Changes.end()) {
      out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(item.Start),
                 old.begin() + static_cast<std::ptrdiff_t>(item.End()));
      continue;
    }
    // The first item of the key takes the new value; a second one would
    // shadow it in some players, so it goes.
    if (!change->Done) out.insert(out.end(), change->Item.begin(), change->Item.end());
    change->Done = true;
  }
  if (!FillsWhole(items, covered, old.size())) r.Damaged = true;
  // Bytes too few for an item stay where they were.
  if (!items.Damaged) out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(covered), old.end());
  for (ItemChange& change : r.Changes) {
    if (!change.Done) out.insert(out.end(), change.Item.begin(), change.Item.end());
    change.Done = true;
  }
  r.IlstWritten = true;
  return out;
}

bool AnyAdded(const Rewrite& r) {
  return std::any_of(r.Changes.begin(), r.Changes.end(), [](const ItemChange& c) { return !c.Item.empty(); });
}

std::vector<std::uint8_t> NewMeta(Rewrite& r) {
  std::vector<std::uint8_t> out;
  AppendBE(out, 0, 4); // version and flags
  // hdlr: version and flags, pre-defined, handler "mdir", three reserved
  // words (iTunes writes "appl" in the first), an empty name.
  std::vector<std::uint8_t> hdlr;
  AppendBE(hdlr, 0, 8);
  AppendBE(hdlr, Fourcc("mdir"), 4);
  AppendBE(hdlr, Fourcc("appl"), 4);
  AppendBE(hdlr, 0, 8);
  hdlr.push_back(0);
  AppendBox(out, Fourcc("hdlr"), hdlr);
  AppendBox(out, Fourcc("ilst"), NewIlst({}, r));
  return out;
}

// The content of a container rebuilt: the boxes on the way to ilst and to
// the chunk offsets rebuilt, every other box copied as it is.
std::vector<std::uint8_t> RebuildContent(Bytes content, std::uint32_t type, Rewrite& r, int depth) {
  std::vector<std::uint8_t> out;
  std::size_t from = 0;
  if (type == Fourcc("meta")) {
    out.insert(out.end(), content.begin(), content.begin() + std::min<std::ptrdiff_t>(4, std::ssize(content)));
    from = std::min<std::size_t>(4, content.size());
  }
  const Bytes children = content.subspan(from);
  const mp4::BoxList list = mp4::Children(children);
  bool hasUdta = false;
  bool hasMeta = false;
  bool hasIlst = false;
  std::size_t covered = 0;
  for (const mp4::Box& box : list.Boxes) {
    covered = box.End();
    const Bytes whole = children.subspan(box.Start, box.Size);
    const Bytes inner = children.subspan(box.ContentStart(), box.Size - box.Header);
    const bool onPath = box.Type == Fourcc("trak") || box.Type == Fourcc("mdia") || box.Type == Fourcc("minf") ||
                        box.Type == Fourcc("stbl") || (box.Type == Fourcc("udta") && type == Fourcc("moov")) ||
                        (box.Type == Fourcc("meta") && type == Fourcc("udta"));
    if (onPath && depth < 8) {
      if (box.Type == Fourcc("udta")) hasUdta = true;
      if (box.Type == Fourcc("meta")) hasMeta = true;
      const auto rebuilt = RebuildContent(inner, box.Type, r, depth + 1);
      AppendBox(out, box.Type, rebuilt);
    } else if (box.Type == Fourcc("ilst") && type == Fourcc("meta") && !r.IlstWritten) {
      hasIlst = true;
      AppendBox(out, box.Type, NewIlst(inner, r));
    } else if ((box.Type == Fourcc("stco") || box.Type == Fourcc("co64")) && r.Delta != 0) {
      const std::size_t width = box.Type == Fourcc("stco") ? 4 : 8;
      std::vector<std::uint8_t> table(inner.begin(), inner.end());
      const std::uint64_t count = ReadBE(inner, 4, 4);
      for (std::size_t i = 0; i < count && 8 + (i + 1) * width <= table.size(); ++i) {
        const std::size_t at = 8 + i * width;
        std::uint64_t offset = ReadBE(inner, at, width);
        if (offset >= r.From) {
          offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + r.Delta);
          if (width == 4 && offset > 0xFFFFFFFFu) r.Overflow = true;
          for (std::size_t b = 0; b < width; ++b)
            table[at + b] = static_cast<std::uint8_t>(offset >> (8 * (width - 1 - b)));
        }
      }
      AppendBox(out, box.Type, table);
    } else {
      out.insert(out.end(), whole.begin(), whole.end());
    }
  }
  if (!FillsWhole(list, covered, children.size())) r.Damaged = true;
  out.insert(out.end(), children.begin() + static_cast<std::ptrdiff_t>(covered), children.end());
  // Where the path to ilst ends early, it is made, if there is anything to write.
  if (type == Fourcc("meta") && !hasIlst && !r.IlstWritten && AnyAdded(r))
    AppendBox(out, Fourcc("ilst"), NewIlst({}, r));
  if (type == Fourcc("udta") && !hasMeta && !r.IlstWritten && AnyAdded(r)) AppendBox(out, Fourcc("meta"), NewMeta(r));
  if (type == Fourcc("moov") && !hasUdta && !r.IlstWritten && AnyAdded(r)) {
    std::vector<std::uint8_t> udta;
    AppendBox(udta, Fourcc("meta"), NewMeta(r));
    AppendBox(out, Fourcc("udta"), udta);
  }
  return out;
}

// The new moov box.
std::vector<std::uint8_t> RebuildMoov(Bytes moov, Rewrite r, bool* overflow, bool* damaged = nullptr) {
  const mp4::BoxList list = mp4::Children(moov);
  std::vector<std::uint8_t> out;
  if (list.Boxes.empty()) return out;
  const mp4::Box& box = list.Boxes.front();
  const auto content = RebuildContent(moov.subspan(box.ContentStart(), box.Size - box.Header), box.Type, r, 0);
  AppendBox(out, box.Type, content);
  if (overflow) *overflow = r.Overflow;
  if (damaged) *damaged = r.Damaged;
  return out;
}

void AppendFree(std::vector<std::uint8_t>& out, std::size_t size) {
  AppendHeader(out, Fourcc("free"), size);
  out.resize(out.size() + size - 8, 0);
}

bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

} // namespace

bool Mp4File::SaveTag(const std::filesystem::path& path, std::string* why) const {
  Mp4File now;
  if (!now.ReadFromFile(path)) return Fail(why, "the file cannot be read");
  if (!now.NotAudio.empty() || !now.Incomplete.empty() || now.MoovPosition < 0)
    return Fail(why, "the file holds no whole MP4 audio track");

  Rewrite r;
  for (const auto& [key, text, old] : {std::tuple{ItunesName("nam"), &Title, &now.Title},
                                       {ItunesName("ART"), &Artist, &now.Artist},
                                       {ItunesName("alb"), &Album, &now.Album}}) {
    if (*text != *old) r.Changes.push_back({key, text->empty() ? std::vector<std::uint8_t>{} : TextItem(key, *text)});
  }
  if (Track != 0 && Track != now.Track) r.Changes.push_back({Fourcc("trkn"), TrackItem(Track, now.TrackTotal)});
  if (AlbumArtist != now.AlbumArtist)
    r.Changes.push_back(
        {Fourcc("aART"), AlbumArtist.empty() ? std::vector<std::uint8_t>{} : TextItem(Fourcc("aART"), AlbumArtist)});
  if (Compilation != now.Compilation)
    r.Changes.push_back({Fourcc("cpil"), Compilation ? FlagItem(Fourcc("cpil"), true) : std::vector<std::uint8_t>{}});
  if (r.Changes.empty()) return true;

  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return Fail(why, "the file cannot be opened");
  const auto region = file.ReadExactly(now.MoovPosition, static_cast<std::size_t>(now.RegionSize));
  if (!region) return Fail(why, "the file cannot be read");
  const Bytes moov = Bytes(*region).first(static_cast<std::size_t>(now.MoovSize));

  bool damaged = false;
  std::vector<std::uint8_t> newRegion = RebuildMoov(moov, r, nullptr, &damaged);
  if (newRegion.empty()) return Fail(why, "the moov box cannot be read");
  if (damaged)
    return Fail(why, "a box of the moov box runs past its parent or leaves bytes unread: the tags stay as they are");
  const auto oldSize = static_cast<std::size_t>(now.RegionSize);
  const std::size_t left = oldSize >= newRegion.size() ? oldSize - newRegion.size() : 0;
  if (newRegion.size() <= oldSize && (left == 0 || left >= 8)) {
    // It fits: the free box takes what is left, the file keeps its length.
    if (left > 0) AppendFree(newRegion, left);
  } else {
    // The audio behind the region moves; the chunk offsets that point there
    // move with it.
    const std::size_t newSize = newRegion.size() + kPadding;
    r.From = static_cast<std::uint64_t>(now.MoovPosition + now.RegionSize);
    r.Delta = static_cast<std::int64_t>(newSize) - static_cast<std::int64_t>(oldSize);
    bool overflow = false;
    newRegion = RebuildMoov(moov, r, &overflow);
    if (overflow) return Fail(why, "the chunk offsets would pass 4 GiB");
    AppendFree(newRegion, kPadding);
  }

  ReplacementFile out;
  if (!out.Create(path)) return Fail(why, "the new file cannot be created");
  const std::int64_t behind = now.MoovPosition + now.RegionSize;
  if (!out.CopyFrom(file, 0, now.MoovPosition) || !out.Write(newRegion) ||
      !out.CopyFrom(file, behind, file.Size() - behind) || !out.Commit())
    return Fail(why, "the file could not be rewritten");
  return true;
}

std::optional<Mp4File::Region> Mp4File::ReadRegion(const std::filesystem::path& path) {
  Mp4File now;
  if (!now.ReadFromFile(path) || now.MoovPosition < 0) return std::nullopt;
  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return std::nullopt;
  auto bytes = file.ReadExactly(now.MoovPosition, static_cast<std::size_t>(now.RegionSize));
  if (!bytes) return std::nullopt;
  return Region{now.MoovPosition, std::move(*bytes)};
}

bool Mp4File::RestoreRegion(const std::filesystem::path& path, std::int64_t position, Bytes bytes, std::string* why) {
  Mp4File now;
  if (!now.ReadFromFile(path)) return Fail(why, "the file cannot be read");
  if (now.MoovPosition != position) return Fail(why, "the file's moov box is not where it was");
  // The stored bytes: a whole moov box, and a free box behind it or nothing.
  const mp4::BoxList stored = mp4::Children(bytes);
  if (stored.Damaged || stored.Boxes.empty() || stored.Boxes.front().Type != Fourcc("moov") ||
      stored.Boxes.size() > 2 || stored.Boxes.back().End() != bytes.size())
    return Fail(why, "the stored moov box is not whole");

  InputFile file;
  std::error_code ec;
  if (!file.Open(path, ec)) return Fail(why, "the file cannot be opened");
  ReplacementFile out;
  if (!out.Create(path)) return Fail(why, "the new file cannot be created");
  const std::int64_t behind = now.MoovPosition + now.RegionSize;
  if (!out.CopyFrom(file, 0, position) || !out.Write(bytes) || !out.CopyFrom(file, behind, file.Size() - behind) ||
      !out.Commit())
    return Fail(why, "the file could not be rewritten");
  return true;
}
