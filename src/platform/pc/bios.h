// The virtual PC's BIOS and the DOS version call, answering as the machine
// of a profile does.
//
// InstallBios points the vectors at services of the profile's machine and
// places its ROM bytes:
//
//   INT 10h  AH=12h BL=10h (EGA information): an EGA or VGA BIOS returns
//            BH = 0 colour / 1 monochrome, BL = 3 (256 KB), CX = its switch
//            settings; a CGA or MDA BIOS leaves the registers alone.
//            AX=1A00h (display combination): a VGA BIOS returns AL = 1Ah,
//            BL = 08h (VGA with colour display), BH = 00h; the others leave
//            the registers alone.
//   INT 11h  AX = the equipment word.
//   INT 12h  AX = conventional memory in KB.
//   INT 15h  AH=88h: AX = extended memory in KB, carry clear; a BIOS
//            without the function (`none`) answers AH = 86h with carry set.
//            AX=1000h, the multitasker's "give up the time slice": returns
//            at once with nothing changed, as when no multitasker runs.
//            Any other function: AH = 86h, carry set (not supported).
//   INT 21h  AH=30h: AL = major, AH = minor, BX = CX = 0 (IBM, no serial).
//   INT 67h  only when the profile has an expanded memory manager: the
//            device name "EMMXXXX0" at the handler's segment:000Ah, and
//            AH=40h status, AH=42h page counts (AH = 0, DX = total,
//            BX = free), AH=46h version 4.0; a manager in the `error` state
//            answers every function with AH = 80h (internal error).
//            Without a manager INT 67h is left as it was, with no name.
//   ROM      F000:FFF5..FFFC the BIOS date area, F000:FFFE the model byte.
#pragma once

#include "base/result.h"
#include "platform/pc/machine_profile.h"
#include "platform/pc/vpc.h"

namespace korvash {

inline constexpr FarPtr kBiosDateAddress{0xF000, 0xFFF5};
inline constexpr FarPtr kModelByteAddress{0xF000, 0xFFFE};
inline constexpr char kEmmDeviceName[] = "EMMXXXX0";

// Fails only when the machine has no room left for the handlers.
ErrorOr<void> InstallBios(VirtualPc& pc, const MachineProfile& machine);

}  // namespace korvash
