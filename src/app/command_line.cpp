#include "app/command_line.hpp"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "app/licenses.hpp"
#include "app/settings.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/console.hpp"

namespace tavik {

namespace {

constexpr std::string_view kUsage =
    "[-h] [--host HOST] [--port PORT] [--no-browser] [--allow-host NAME] [--new-access-key] "
    "[--open-lan]";

std::string program_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "local_server";
  return path_utf8(std::filesystem::path(argv[0]).filename());
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

// CLI11 speaks English; the user reads Chinese everywhere else, so the common
// mistakes get sentences of our own and anything rarer keeps the parser's text.
std::string error_text(const CLI::ParseError& e, const CLI::App& app,
                       const std::string& rejected_port) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    return "无法识别的参数：" + joined(app.remaining());
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const std::string what = e.what();
    for (const char* flag : {"--no-browser", "--new-access-key", "--open-lan"}) {
      if (what.find(flag + 2) != std::string::npos)
        return std::string("选项 ") + flag + " 不接受取值";
    }
    for (const char* option : {"--host", "--port", "--allow-host"}) {
      if (what.find(option) != std::string::npos)
        return std::string("选项 ") + option + " 缺少取值";
    }
    return std::string("命令行参数有误：") + what;
  }
  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr ||
      dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    return "选项 --port 的取值必须是十进制整数：'" + rejected_port + "'";
  }
  return std::string("命令行参数有误：") + e.what();
}

}  // namespace

std::optional<int> parse_command_line(int argc, const char* const* argv, CommandLine& out) {
  const std::string name = program_name(argc, argv);
  CLI::App app{std::string(APP_NAME), name};
  app.set_help_flag("-h,--help", "显示本帮助并退出");
  app.get_formatter()->label("Usage", "用法");
  app.get_formatter()->label("OPTIONS", "选项");
  app.get_formatter()->column_width(24);
  app.option_defaults()->group("选项");
  app.get_help_ptr()->group("选项");

  std::string port_text;
  std::string rejected_port;
  app.add_option("--host", out.host)
      ->option_text("HOST")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--port", port_text)
      ->option_text("PORT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(
          [&rejected_port](const std::string& value) {
            if (parse_integer_text(value)) return std::string();
            rejected_port = value;
            return std::string("not an integer");
          },
          "PORT");
  app.add_flag("--no-browser", out.no_browser)->disable_flag_override();
  app.add_option("--allow-host", out.allowed_hosts,
                 "允许浏览器通过此主机名访问（可重复；本机名称、localhost 和 IP 地址总是允许）")
      ->option_text("NAME")
      ->type_size(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--new-access-key", out.new_access_key,
               "换用新的访问密钥：之前的链接和手机上保存的登录全部失效")
      ->disable_flag_override();
  app.add_flag("--open-lan", out.open_lan, "局域网内的其他电脑和手机无需访问密钥即可使用（不推荐）")
      ->disable_flag_override();
  bool show_licences = false;
  app.add_flag("--licenses", show_licences, "显示本程序的许可证和所用第三方组件的声明并退出")
      ->disable_flag_override();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    platform::write_standard_stream(platform::StandardStream::output, app.help());
    return 0;
  } catch (const CLI::ParseError& e) {
    platform::write_standard_stream(platform::StandardStream::error,
                                    "用法：" + name + ' ' + std::string(kUsage) + '\n' + name +
                                        "：错误：" + error_text(e, app, rejected_port) + '\n');
    return 2;
  }
  // Like --help it answers and ends; the notices travel inside every copy of the program.
  if (show_licences) {
    platform::write_standard_stream(platform::StandardStream::output,
                                    std::string(APP_NAME) + " v" + std::string(APP_VERSION) +
                                        "\n\n" + std::string(licence_notices()));
    return 0;
  }
  if (app.count("--port") > 0) {
    out.port = *parse_integer_text(port_text);
    out.port_text = trim(port_text);
  }
  return std::nullopt;
}

}  // namespace tavik
