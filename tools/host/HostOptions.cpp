/*
 * Turns the command line into HostOptions. Each option is checked and stored by one handler as the
 * parser reports it, while frame rate, duration and frame count wait in locals until all options
 * have been read, because the sequence length depends on them together. The number helpers accept
 * a value only when the whole text is used, and the first bad value ends the parse with a message.
 * PluginFolderFor settles the plug-in folder afterwards from the finished options.
 */
#include "host/HostOptions.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "cli/CommandLine.h"
#include "host/FrameRate.h"

#ifndef GW_HOST_DEFAULT_MODULE
// Used only when the build does not define a default module path itself.
#define GW_HOST_DEFAULT_MODULE ""
#endif

namespace Glasswing {
namespace StandInHost {
namespace {

// Reads a whole decimal number. Spaces, a leading plus, trailing characters and values beyond 64
// bits are refused. With "12x" the 12 is already stored in out when false is returned, so callers
// must not use out after a failure.
bool ToInt(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ToDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars also accepts the words for infinity and NaN, so the last test is what keeps them
  // out of the range checks that follow.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

constexpr int64_t kMinSide = 16;
constexpr int64_t kMaxSide = 8192;

// Splits at the first x: "1920x1080" gives 1920 and 1080, while "1920x1080x2" fails because
// "1080x2" is not a whole number. width and height are written only when both sides pass.
bool ParseSize(const std::string& text, int32_t& width, int32_t& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int64_t w = 0, h = 0;
  // Even sizes, as video sequences have, within what the plug-in's encoder takes: a sequence it
  // cannot encode is refused here rather than played to a phone that receives nothing.
  if (!ToInt(text.substr(0, x), w) || !ToInt(text.substr(x + 1), h)) return false;
  // Limits are tested on the 64-bit values, so the narrowing casts below cannot lose anything.
  // Both ends are allowed: 16 and 8192 pass, 15 and 8194 do not.
  if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide || w % 2 != 0 || h % 2 != 0)
    return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

}  // namespace

// The text is kept by hand: option names, ranges and defaults here have to be changed together
// with the option table and the handler below.
std::string HostUsage() {
  return "usage: gw-host [options]\n"
         "Plays a sequence into a transmit plug-in module the way the video host does.\n"
         "  --module PATH          the module to load (default: the one built with this program)\n"
         "  --host NAME            premiere | aftereffects (ae) | mediaencoder (ame) | other\n"
         "                         (default premiere); the program runs under that host's name\n"
         "  --size WxH             sequence frame size, even, 16 to 8192 each (default 1920x1080)\n"
         "  --fps RATE             30, 29.97, 25, 24, 23.976, 60, 59.94, 30000/1001 ... (default "
         "30)\n"
         "  --duration SECONDS     how long to play (default 5)\n"
         "  --frames N             how many frames to play (instead of --duration)\n"
         "  --video FILE           raw 8-bit BGRA frames of the sequence size, looped\n"
         "                         (default: a generated test pattern with frame number and "
         "timecode)\n"
         "  --audio MODE           pull | push | none (default pull: the plug-in pulls on its "
         "clock)\n"
         "  --tone HZ              test tone frequency (default 1000)\n"
         "  --sample-rate HZ       audio sample rate (default 48000)\n"
         "  --channels N           audio channels of the instance (default 2)\n"
         "  --clock MODE           auto | plugin | host (default auto: the plug-in's when "
         "offered)\n"
         "  --frames-per-push N    frame handles in each push (default 1)\n"
         "  --start-frame N        the sequence's zero point in frames (default 0)\n"
         "  --drop-frame           the sequence shows drop-frame timecode\n"
         "  --timeline ID          the sequence's timeline id (default 1)\n"
         "  --plugins DIR          the host's plug-in folder, where its control plug-in\n"
         "                         (GlasswingCtrl for premiere) is loaded from (default: the\n"
         "                         module's folder; none: no control plug-in)\n"
         "  --paused               the sequence opens paused at frame 0 (play it from the\n"
         "                         control plug-in or the keys)\n"
         "  --hold                 stay up after the end of the sequence, under the transport,\n"
         "                         until interrupted\n"
         "  --setup-window         open the plug-in's setup window once its instance is up, as\n"
         "                         the host's Setup button does (on the display; without one,\n"
         "                         give --window-pictures)\n"
         "  --window-pictures DIR  keep a picture of every window (DIR/NAME.png, and what a\n"
         "                         screen reader reads of it in DIR/NAME.txt) while it is shown\n"
         "  --quiet                no progress lines\n"
         "  --help\n"
         "Every value may also be given as --name=value.\n";
}

// Expects the program in a folder next to lib: /opt/gw/bin/gw-host leads to
// /opt/gw/lib/glasswing/plugins/Glasswing.so. A bare program name has no folder and gives an empty
// result. Whether the module exists is not checked.
std::string InstalledModuleBeside(const std::string& program) {
  const std::filesystem::path bin = std::filesystem::path(program).parent_path();
  if (bin.empty()) return {};
  return (bin.parent_path() / "lib" / "glasswing" / "plugins" / "Glasswing.so").string();
}

// Fills out from its defaults and the arguments. After false, out may hold the options handled
// before the bad one, so it should not be used.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& out, std::string& error) {
  out = HostOptions{};
  out.session.modulePath = GW_HOST_DEFAULT_MODULE;
  double seconds = 5.0;
  // Negative means that no frame count was given; the option itself refuses negative numbers, so
  // the two cannot be confused.
  int64_t frames = -1;
  // Kept as text and parsed once after the loop, so the default goes through the same path as a
  // given rate.
  std::string fps = "30";
  // The second field says whether the option takes a value. A name added here also needs a branch
  // in the handler, which otherwise accepts it and does nothing.
  static const std::vector<Cli::OptionSpec> kSpecs = {
      {"help", false, 'h'},
      {"quiet", false},
      {"drop-frame", false},
      {"module", true},
      {"host", true},
      {"size", true},
      {"fps", true},
      {"duration", true},
      {"frames", true},
      {"video", true},
      {"audio", true},
      {"tone", true},
      {"sample-rate", true},
      {"channels", true},
      {"clock", true},
      {"frames-per-push", true},
      {"start-frame", true},
      {"timeline", true},
      {"plugins", true},
      {"paused", false},
      {"hold", false},
      {"setup-window", false},
      {"window-pictures", true},
  };
  // Called for the options found; returning false with problem set rejects the value. It writes
  // straight into out and into the locals above.
  auto handle = [&](const std::string& name, const std::string& v, std::string& problem) {
    int64_t n = 0;
    if (name == "help") {
      out.help = true;
    } else if (name == "quiet") {
      out.quiet = true;
    } else if (name == "drop-frame") {
      out.session.dropFrame = true;
    } else if (name == "plugins") {
      // Stored as given; the meaning of "none" and of an empty value is decided in
      // PluginFolderFor.
      out.pluginFolder = v;
    } else if (name == "paused") {
      out.startPaused = true;
    } else if (name == "hold") {
      out.session.holdAfterEnd = true;
    } else if (name == "setup-window") {
      // Two flags are set because the session opens the window while the caller reads its own copy
      // of the choice.
      out.openSetupWindow = true;
      out.session.openSetupDialog = true;
    } else if (name == "window-pictures") {
      if (v.empty()) {
        problem = "--window-pictures needs a folder";
        return false;
      }
      out.windowPictures = v;
    } else if (name == "module") {
      out.session.modulePath = v;
      // Lets the caller tell a path the user chose from the built-in default, which modulePath
      // alone does not show.
      out.moduleGiven = true;
    } else if (name == "host") {
      if (!ParsePlayedHost(v, out.host)) {
        problem = "unknown host '" + v + "'";
        return false;
      }
    } else if (name == "size") {
      if (!ParseSize(v, out.session.width, out.session.height)) {
        problem = "bad size '" + v + "' (WxH, even, 16 to 8192 each: what the encoder takes)";
        return false;
      }
    } else if (name == "fps") {
      fps = v;
    } else if (name == "duration") {
      // Zero is allowed and gives an empty sequence; the upper limit is one day, 86400 seconds.
      if (!ToDouble(v, seconds) || seconds < 0 || seconds > 24 * 3600) {
        problem = "bad duration '" + v + "'";
        return false;
      }
    } else if (name == "frames") {
      // Zero is a valid count and still takes precedence over the duration.
      if (!ToInt(v, frames) || frames < 0) {
        problem = "bad frame count '" + v + "'";
        return false;
      }
    } else if (name == "video") {
      out.videoFile = v;
    } else if (name == "audio") {
      if (v == "pull") {
        out.session.audio = AudioMode::Pull;
      } else if (v == "push") {
        out.session.audio = AudioMode::Push;
      } else if (v == "none") {
        out.session.audio = AudioMode::None;
      } else {
        problem = "unknown audio mode '" + v + "'";
        return false;
      }
    } else if (name == "tone") {
      if (!ToDouble(v, out.session.toneHz) || out.session.toneHz <= 0) {
        problem = "bad tone '" + v + "'";
        return false;
      }
    } else if (name == "sample-rate") {
      if (!ToInt(v, n) || n < 8000 || n > 384000) {
        problem = "bad sample rate '" + v + "'";
        return false;
      }
      // Exact, since a float holds every whole number up to 16777216 and the limit is 384000.
      out.session.sampleRate = static_cast<float>(n);
    } else if (name == "channels") {
      if (!ToInt(v, n) || n < 1 || n > 16) {
        problem = "bad channel count '" + v + "'";
        return false;
      }
      out.session.channels = static_cast<int32_t>(n);
    } else if (name == "clock") {
      if (v == "auto") {
        out.session.clock = ClockMode::Auto;
      } else if (v == "plugin") {
        out.session.clock = ClockMode::Plugin;
      } else if (v == "host") {
        out.session.clock = ClockMode::Host;
      } else {
        problem = "unknown clock mode '" + v + "'";
        return false;
      }
    } else if (name == "frames-per-push") {
      if (!ToInt(v, n) || n < 1 || n > 16) {
        problem = "bad frames per push '" + v + "'";
        return false;
      }
      out.session.framesPerPush = static_cast<int>(n);
    } else if (name == "start-frame") {
      if (!ToInt(v, n) || n < 0) {
        problem = "bad start frame '" + v + "'";
        return false;
      }
      out.session.startFrame = n;
    } else if (name == "timeline") {
      // The upper limit keeps the value within a signed 32-bit integer before it is cast to the
      // timeline id type.
      if (!ToInt(v, n) || n < 1 || n > INT32_MAX) {
        problem = "bad timeline id '" + v + "'";
        return false;
      }
      out.session.timeline = static_cast<PrTimelineID>(n);
    }
    return true;
  };
  if (!Cli::ParseOptions(args, kSpecs, handle, error)) return false;
  // Done after the loop because the length below needs ticksPerFrame; a bad rate is therefore
  // reported only when the other options have passed.
  if (!ParseFrameRate(fps, out.session.ticksPerSecond, out.session.ticksPerFrame)) {
    error = "bad frame rate '" + fps + "'";
    return false;
  }
  // A given frame count wins over the duration, whatever their order on the command line.
  // Otherwise the length is rounded to the nearest frame: 10 seconds at 23.976 is 239.76, hence
  // 240 frames.
  out.session.frames = frames >= 0
                           ? frames
                           : std::llround(seconds * FramesPerSecond(out.session.ticksPerFrame,
                                                                    out.session.ticksPerSecond));
  return true;
}

// Chooses the folder in order: "none" gives an empty path, which makes the application load no
// control plug-in; any other given folder is used as it is; an empty one falls back to the
// module's folder. A folder really called none can be given as ./none.
std::string PluginFolderFor(const HostOptions& options) {
  if (options.pluginFolder == "none") return {};
  if (!options.pluginFolder.empty()) return options.pluginFolder;
  const std::string& module = options.session.modulePath;
  const size_t slash = module.rfind('/');
  // A path without a slash means the current folder. For a module directly under the root the
  // slash itself is kept, so /Glasswing.so gives / and not an empty path, while /a/Glasswing.so
  // gives /a.
  return slash == std::string::npos ? "." : module.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace StandInHost
}  // namespace Glasswing
