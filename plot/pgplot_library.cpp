/*
 * Binds the plotting library at run time, so that a program can start, and do work without plots,
 * where the library is not installed. Each cpg wrapper goes through Library(), which loads the
 * default library on first use and throws a FatalInputError when that fails. LoadLibrary can be
 * called earlier to choose another library or to learn the reason for a failure without an
 * exception. The pointer table and the loaded flag are shared by the whole process and change
 * together, only after every routine has been found.
 */
#include "plot/pgplot_library.h"

#include <cpgplot.h>  // declarations only: the types of the routines resolved below
#include <dlfcn.h>

#include "records/fatal_input_error.h"

namespace plot::pgplot {
namespace {

// The types are taken from the library's header, so a wrapper that passes wrong arguments does not
// compile; decltype does not evaluate its operand, so no link-time reference to the library
// arises. A new routine needs a member here, a line in ResolveAll and a wrapper below: without the
// line in ResolveAll its pointer stays null and the wrapper would call through it.
struct Routines {
  decltype(&::cpgbeg) beg = nullptr;
  decltype(&::cpgask) ask = nullptr;
  decltype(&::cpgend) end = nullptr;
  decltype(&::cpgldev) ldev = nullptr;
  decltype(&::cpgenv) env = nullptr;
  decltype(&::cpglab) lab = nullptr;
  decltype(&::cpgline) line = nullptr;
  decltype(&::cpgpt) pt = nullptr;
  decltype(&::cpgmove) move = nullptr;
  decltype(&::cpgdraw) draw = nullptr;
  decltype(&::cpgsch) sch = nullptr;
  decltype(&::cpgtext) text = nullptr;
  decltype(&::cpgptxt) ptxt = nullptr;
  decltype(&::cpgmtxt) mtxt = nullptr;
  decltype(&::cpgiden) iden = nullptr;
  decltype(&::cpgband) band = nullptr;
  decltype(&::cpgsci) sci = nullptr;
  decltype(&::cpgscr) scr = nullptr;
  decltype(&::cpgsfs) sfs = nullptr;
  decltype(&::cpgrect) rect = nullptr;
};

Routines resolved;  // the process's one plotting library, filled once
bool loaded = false;

// The loader's own account of the failure.
std::string LoaderReason() {
  // dlerror clears its message when read, so it is called once and the result kept; a second call
  // would return null.
  const char* message = dlerror();
  return message != nullptr ? message : "no reason given";
}

// Looks up one routine by name and stores it with the member's own type, since dlsym returns an
// untyped pointer. whyNot is written only on failure.
template <typename Routine>
bool Resolve(void* library, const char* name, Routine& routine, std::string& whyNot) {
  routine = reinterpret_cast<Routine>(dlsym(library, name));
  if (routine != nullptr) return true;
  whyNot = std::string("the plotting library lacks the routine ") + name;
  return false;
}

// The && chain stops at the first routine that is missing, so whyNot names that one, and r may
// then be partly filled.
bool ResolveAll(void* library, Routines& r, std::string& whyNot) {
  return Resolve(library, "cpgbeg", r.beg, whyNot) && Resolve(library, "cpgask", r.ask, whyNot) &&
         Resolve(library, "cpgend", r.end, whyNot) && Resolve(library, "cpgldev", r.ldev, whyNot) &&
         Resolve(library, "cpgenv", r.env, whyNot) && Resolve(library, "cpglab", r.lab, whyNot) &&
         Resolve(library, "cpgline", r.line, whyNot) && Resolve(library, "cpgpt", r.pt, whyNot) &&
         Resolve(library, "cpgmove", r.move, whyNot) && Resolve(library, "cpgdraw", r.draw, whyNot) &&
         Resolve(library, "cpgsch", r.sch, whyNot) && Resolve(library, "cpgtext", r.text, whyNot) &&
         Resolve(library, "cpgptxt", r.ptxt, whyNot) && Resolve(library, "cpgmtxt", r.mtxt, whyNot) &&
         Resolve(library, "cpgiden", r.iden, whyNot) && Resolve(library, "cpgband", r.band, whyNot) &&
         Resolve(library, "cpgsci", r.sci, whyNot) && Resolve(library, "cpgscr", r.scr, whyNot) &&
         Resolve(library, "cpgsfs", r.sfs, whyNot) && Resolve(library, "cpgrect", r.rect, whyNot);
}

// The routines, the library loaded on the first call.
const Routines& Library() {
  // A failed load leaves the flag false, so a later plot call tries again and throws again if the
  // cause remains.
  if (!loaded) {
    std::string whyNot;
    if (!LoadLibrary(DefaultLibraryName(), whyNot)) {
      throw records::FatalInputError(records::InputFault::DeviceUnavailable, DefaultLibraryName(),
                                     "no plot can be made: " + whyNot);
    }
  }
  return resolved;
}

}  // namespace

const char* DefaultLibraryName() { return STEPFIT_PLOT_LIBRARY; }

bool IsLoaded() { return loaded; }

// Loads the named library, or returns true at once if one is already loaded, whatever name is
// given now: a choice other than the default must come before the first plot call. RTLD_NOW makes
// a library with unresolved symbols fail here, not in the middle of a plot, and RTLD_LOCAL keeps
// its symbols from serving libraries loaded later.
bool LoadLibrary(const char* libraryName, std::string& whyNot) {
  if (loaded) return true;
  // Kept open for the life of the process: the library's exit handlers live in it.
  void* library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    whyNot = "the plotting library cannot be loaded (" + LoaderReason() + ")";
    return false;
  }
  // Filled apart from the shared table, so a library that lacks a routine leaves no pointers into
  // itself behind once it is closed.
  Routines candidate;
  if (!ResolveAll(library, candidate, whyNot)) {
    dlclose(library);
    return false;
  }
  resolved = candidate;
  loaded = true;
  return true;
}

// Like the other wrappers, this may load the library first and so may throw before anything is
// drawn. The result is passed on unchanged; DrawOverview takes 0 or less as a device that did not
// open.
int cpgbeg(int unit, const char* file, int nxsub, int nysub) {
  return Library().beg(unit, file, nxsub, nysub);
}
void cpgask(int flag) { Library().ask(flag); }
void cpgend() { Library().end(); }
void cpgldev() { Library().ldev(); }
void cpgenv(float xmin, float xmax, float ymin, float ymax, int just, int axis) {
  Library().env(xmin, xmax, ymin, ymax, just, axis);
}
void cpglab(const char* xlbl, const char* ylbl, const char* toplbl) { Library().lab(xlbl, ylbl, toplbl); }
void cpgline(int n, const float* xpts, const float* ypts) { Library().line(n, xpts, ypts); }
void cpgpt(int n, const float* xpts, const float* ypts, int symbol) { Library().pt(n, xpts, ypts, symbol); }
void cpgmove(float x, float y) { Library().move(x, y); }
void cpgdraw(float x, float y) { Library().draw(x, y); }
void cpgsch(float size) { Library().sch(size); }
void cpgtext(float x, float y, const char* text) { Library().text(x, y, text); }
void cpgptxt(float x, float y, float angle, float fjust, const char* text) {
  Library().ptxt(x, y, angle, fjust, text);
}
void cpgmtxt(const char* side, float disp, float coord, float fjust, const char* text) {
  Library().mtxt(side, disp, coord, fjust, text);
}
void cpgiden() { Library().iden(); }
// The position and key are written through the caller's pointers, and the status is returned
// unchanged: ReadWindowCursor takes any value but 0 as a device that gives no cursor reads.
int cpgband(int mode, int posn, float xref, float yref, float* x, float* y, char* ch) {
  return Library().band(mode, posn, xref, yref, x, y, ch);
}
void cpgsci(int ci) { Library().sci(ci); }
void cpgscr(int ci, float cr, float cg, float cb) { Library().scr(ci, cr, cg, cb); }
void cpgsfs(int fs) { Library().sfs(fs); }
void cpgrect(float x1, float x2, float y1, float y2) { Library().rect(x1, x2, y1, y2); }

}  // namespace plot::pgplot

// Under LeakSanitizer (here, beside the loading, so that every program that plots has it): the
// font caches that the plotting library's renderer (cairo, fontconfig) builds on the first text it draws are
// kept until the process ends; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcairo.so\n"; }
