// The fonts the program offers for its editors. Faces that are installed are used as they are;
// a face shipped among the resources is added for this process; any other face is drawn with
// the free monospace face the system provides.
#pragma once

#include <QString>
#include <array>

namespace nebrix {

struct TBuiltInFont {
  const char* resource;  // the resource's name, ":/fonts/<name>.ttf" when shipped
  const char* face;
};

inline constexpr std::array<TBuiltInFont, 27> kBuiltInFonts = {{
    {"SegoeNX", "Segoe NX"},
    {"ArrowsFont", "Arrows"},
    {"ConsolasFont", "Consolas"},
    {"ConsolasBFont", "Consolas"},
    {"CQMono", "CQ Mono"},
    {"DroidSansFont", "Droid Sans Mono"},
    {"ConsolaMono", "Consola Mono"},
    {"ConsolaMonoBold", "Consola Mono"},
    {"EtelkaMono", "Etelka Monospace Pro"},
    {"EtelkaMonoBold", "Etelka Monospace Pro"},
    {"RobotoMono", "Roboto Mono"},
    {"RobotoMonoBold", "Roboto Mono"},
    {"HackFont", "Hack"},
    {"HackBFont", "Hack"},
    {"LiberationFont", "Liberation Mono"},
    {"LiberationBFont", "Liberation Mono"},
    {"ShareTechFont", "Share Tech Mono"},
    {"ZXSpectrumFont", "ZX Spectrum"},
    {"Kongtext", "Kongtext"},
    {"Gohufont", "gohufont-14"},
    {"GohufontBold", "gohufont-14b"},
    {"ProFontWindows", "ProFontWindows"},
    {"JackInput", "JackInput"},
    {"CourierNew", "Courier New"},
    {"CourierNewB", "Courier New"},
    {"CourierNewI", "Courier New"},
    {"wstgerm", "WST_Germ"},
}};

// The free monospace face that stands in for faces that are neither installed nor shipped.
QString FallbackMonospaceFace();

// Makes every built-in face usable; returns how many were added from the resources.
int InstallBuiltInFonts();

}  // namespace nebrix
