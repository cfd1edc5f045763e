#pragma once
// What the designer keeps on the server beside the device registry: the
// meetings (data/meetings/) and the shared templates (data/templates.json).
#include <filesystem>
#include <functional>
#include <string_view>

#include "registry/meeting_store.hpp"
#include "registry/template_store.hpp"

namespace tavik {

struct SavedWork {
  explicit SavedWork(const std::filesystem::path& data_root,
                     const std::function<void(std::string_view)>& note = {})
      : meetings(data_root / "meetings", note), templates(data_root / "templates.json", note) {}

  MeetingStore meetings;
  TemplateStore templates;
};

}  // namespace tavik
