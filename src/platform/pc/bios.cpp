/*
 * Answers the interrupts by which a program finds out what machine it runs on, using the values of
 * a profile. InstallBios copies each value out of the profile into the handler that needs it, so
 * no handler refers back to the profile later. A handler works on the registers it is passed,
 * overwriting them with the answer, and keeps nothing between calls.
 */
#include "platform/pc/bios.h"

#include <span>

namespace korvash {

namespace {

constexpr uint8_t kNotSupported = 0x86;  // INT 15h: function not supported
constexpr uint8_t kEmmInternalError = 0x80;
constexpr uint8_t kEmmUnknownFunction = 0x84;

// A call that matches neither test changes nothing, not even carry, so the caller finds its own
// values again: BL still 10h means there is no EGA information.
void VideoService(VideoAdapter video, Registers& r) {
  bool ega_or_later = video == VideoAdapter::kVga || video == VideoAdapter::kEgaColour ||
                      video == VideoAdapter::kEgaMono;
  if (r.ah() == 0x12 && r.bl() == 0x10 && ega_or_later) {
    bool mono = video == VideoAdapter::kEgaMono;
    r.set_bh(mono ? 1 : 0);
    r.set_bl(3);  // 256 KB of video memory
    // CH: no feature bits; CL: the adapter's switches, an enhanced colour
    // display or a monochrome display.
    r.cx = mono ? 0x000B : 0x0009;
    return;
  }
  if (r.ax == 0x1A00 && video == VideoAdapter::kVga) {
    r.set_al(0x1A);
    r.bx = 0x0008;  // active: VGA with analog colour display; no second one
  }
}

void SystemService(const ExtendedMemory& extended, Registers& r) {
  // This has to come before the fallback below, which would change AH and set carry.
  if (r.ax == 0x1000) return;  // nobody to give the time slice to
  if (r.ah() == 0x88 && extended.service_present) {
    r.ax = extended.kb;
    r.carry = false;
    return;
  }
  r.set_ah(kNotSupported);
  r.carry = true;
}

void ExpandedMemoryService(const ExpandedMemory& ems, Registers& r) {
  // InstallBios installs no handler for kNone, so a state other than kPresent here means a manager
  // that answers with an error.
  if (ems.state != ExpandedMemory::State::kPresent) {
    r.set_ah(kEmmInternalError);
    return;
  }
  switch (r.ah()) {
    case 0x40:
      r.set_ah(0);
      break;
    case 0x42:
      r.set_ah(0);
      r.dx = ems.total_pages;
      r.bx = ems.free_pages;
      break;
    case 0x46:
      r.ax = 0x0040;  // AH = 0, AL = version 4.0
      break;
    default:
      r.set_ah(kEmmUnknownFunction);
      break;
  }
}

}  // namespace

ErrorOr<void> InstallBios(VirtualPc& pc, const MachineProfile& machine) {
  const VideoAdapter video = machine.video;
  TRY(pc.InstallService(0x10, [video](Registers& r) { VideoService(video, r); }));

  const uint16_t equipment = machine.equipment_word;
  TRY(pc.InstallService(0x11, [equipment](Registers& r) { r.ax = equipment; }));

  const uint16_t conventional = machine.conventional_kb;
  TRY(pc.InstallService(0x12, [conventional](Registers& r) { r.ax = conventional; }));

  const ExtendedMemory extended = machine.extended_memory;
  TRY(pc.InstallService(0x15, [extended](Registers& r) { SystemService(extended, r); }));

  const DosVersion dos = machine.dos_version;
  pc.SetDosFunction(0x30, [dos](Registers& r) {
    // The major version goes in the low byte: major 6 and minor 20 (14h) give AX = 1406h.
    r.ax = static_cast<uint16_t>(dos.minor << 8 | dos.major);
    r.bx = 0;
    r.cx = 0;
  });

  const ExpandedMemory ems = machine.expanded_memory;
  if (ems.state != ExpandedMemory::State::kNone) {
    FarPtr emm =
        TRY(pc.InstallService(0x67, [ems](Registers& r) { ExpandedMemoryService(ems, r); }));
    pc.memory().PlaceDeviceName(emm.segment, kEmmDeviceName);
  }

  pc.memory().PlaceRom(kBiosDateAddress, std::span<const uint8_t>(machine.bios_date_area));
  const uint8_t model = machine.model_byte;
  pc.memory().PlaceRom(kModelByteAddress, std::span<const uint8_t>(&model, 1));
  return {};
}

}  // namespace korvash
