/*
 * Fills a FakeState with fixed users, categories, packs and an update offer. The `pack` helper
 * builds a pack from the few values that differ, with the creator as its owner; seed_state then
 * sets the times, notes or owner a particular pack needs and stores it. Users and categories are
 * replaced as a whole, while packs are written one by one, so packs under other ids would survive
 * a call on a used state. The status labels are a separate lookup that touches no state.
 */
#include "fake_server/seed_data.h"

namespace korval::fake {
namespace {

Json track(const char* artist, const char* title, const char* version, const char* bpm, const char* genre,
           double duration) {
  return Json{{"artist", artist}, {"title", title}, {"version", version},
              {"bpm", bpm},       {"genre", genre}, {"duration", duration}};
}

// The id keeps the links apart: id 5 gives a URL ending in "korval-5" and the extract code
// "k1005". `day` must be a bare date, because a time is appended to it.
FakePack pack(std::int64_t id, const char* title, const char* status, std::int64_t category,
              const char* day) {
  FakePack p;
  p.id = id;
  p.owner = kCreatorName;
  p.title = title;
  p.status = status;
  p.category_id = category;
  p.summary = std::string(title) + "，示例资源包。";
  p.tags = "示例,采样";
  p.link1_provider = "baidu";
  p.link1_url = "https://pan.example.com/s/korval-" + std::to_string(id);
  p.link1_extract_code = "k" + std::to_string(1000 + id);
  p.link2_provider = "quark";
  p.updated_at = std::string(day) + " 10:00:00";
  p.tracklist = Json::array({track("Korval", "Night Drive", "Original Mix", "120", "House", 215.5),
                             track("Tonvera", "Paper Moon", "", "92", "Lo-Fi", 180.0)});
  return p;
}

}  // namespace

// Two status words share the label for waiting packs. A word not listed here comes back unchanged
// instead of failing.
std::string status_label(std::string_view status) {
  if (status == "draft") return "草稿";
  if (status == "pending_review" || status == "pending") return "待审核";
  if (status == "reviewing") return "审核中";
  if (status == "published") return "已发布";
  if (status == "rejected") return "已驳回";
  if (status == "hidden") return "已隐藏";
  return std::string(status);
}

void seed_state(FakeState& s) {
  s.users = {
      {1001, kCreatorName, kCreatorPassword, "creator", false, false},
      {1, kAdminName, kAdminPassword, "administrator", true, true},
  };
  s.categories = {{1, "鼓组采样"},   {2, "旋律 Loop"}, {3, "人声素材"},
                  {4, "合成器预设"}, {5, "音效 FX"},   {6, "MIDI"}};

  // Stores the pack under its own id, so a repeated id replaces the earlier pack.
  auto add = [&](FakePack p) { s.packs[p.id] = std::move(p); };
  add(pack(1, "Lo-Fi 鼓组合集 Vol.1", "draft", 1, "2024-05-01"));
  FakePack p2 = pack(2, "Trap 808 低音包", "pending_review", 1, "2024-05-02");
  p2.submitted_at = "2024-05-02 11:00:00";
  add(p2);
  FakePack p3 = pack(3, "氛围合成器 Pad", "pending", 4, "2024-05-03");
  p3.submitted_at = "2024-05-03 09:30:00";
  add(p3);
  FakePack p4 = pack(4, "国风旋律 Loop", "reviewing", 2, "2024-05-04");
  p4.submitted_at = "2024-05-04 14:20:00";
  p4.access_type = "vip";
  add(p4);
  FakePack p5 = pack(5, "House 律动鼓组", "published", 1, "2024-05-05");
  p5.submitted_at = "2024-05-05 08:00:00";
  p5.published_at = "2024-05-06 12:00:00";
  p5.review_note = "音质很好，已发布。";
  add(p5);
  FakePack p6 = pack(6, "人声切片素材", "rejected", 3, "2024-05-07");
  p6.submitted_at = "2024-05-07 16:45:00";
  p6.review_note = "试听片段缺失，请补充后重新提交。";
  add(p6);
  FakePack p7 = pack(7, "复古合成器音色", "hidden", 4, "2024-05-08");
  p7.submitted_at = "2024-05-08 10:10:00";
  p7.published_at = "2024-05-09 10:10:00";
  p7.review_note = "版权待确认，已暂时隐藏。";
  add(p7);
  FakePack p8 = pack(8, "管理员的测试包", "draft", 5, "2024-05-10");
  // Overrides the owner set by pack(), so the administrator has a draft too.
  p8.owner = kAdminName;
  add(p8);
  // One above the highest id seeded here; raise it when adding packs, or it would name an id
  // already in use.
  s.next_pack_id = 9;

  s.update_offer = Json{{"version", "1.4.33"},
                        {"download_url", ""},
                        {"release_notes", ""},
                        {"force", false},
                        {"manifest_url", ""}};
}

}  // namespace korval::fake
