// The plotting library (libcpgplot, the PGPLOT C interface) is loaded when the program first calls
// one of its routines, which is when the first plot device is opened. A refinement, --help and
// everything before the first plot map none of its libraries (X11, cairo, fontconfig and the rest).
//
// The routines the program uses keep PGPLOT's names, in this namespace; each resolves the library on
// its first call. A library that cannot be loaded, or that lacks one of the routines, ends the
// program as a fatal input error (records::InputFault::DeviceUnavailable) with a one-line report.
#pragma once

#include <string>

namespace plot::pgplot {

// Loads the library of that file name and resolves every routine below from it, once per process;
// later calls do nothing and return true. False, with the reason in one line in `whyNot`, when the
// library cannot be loaded or lacks a routine; the routines then stay unresolved.
bool LoadLibrary(const char* libraryName, std::string& whyNot);
bool IsLoaded();
// The library that the routines load on first use.
const char* DefaultLibraryName();

int cpgbeg(int unit, const char* file, int nxsub, int nysub);
void cpgask(int flag);
void cpgend();
void cpgldev();
void cpgenv(float xmin, float xmax, float ymin, float ymax, int just, int axis);
void cpglab(const char* xlbl, const char* ylbl, const char* toplbl);
void cpgline(int n, const float* xpts, const float* ypts);
void cpgpt(int n, const float* xpts, const float* ypts, int symbol);
void cpgmove(float x, float y);
void cpgdraw(float x, float y);
void cpgsch(float size);
void cpgtext(float x, float y, const char* text);
void cpgptxt(float x, float y, float angle, float fjust, const char* text);
void cpgmtxt(const char* side, float disp, float coord, float fjust, const char* text);
void cpgiden();
int cpgband(int mode, int posn, float xref, float yref, float* x, float* y, char* ch);
void cpgsci(int ci);
void cpgscr(int ci, float cr, float cg, float cb);
void cpgsfs(int fs);
void cpgrect(float x1, float x2, float y1, float y2);

}  // namespace plot::pgplot
