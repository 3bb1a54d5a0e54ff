#!/usr/bin/env python3
"""Writes the example patterns of stepfit (input type 1, Korbet format, with esds).

  cubic.dat     20-80 degrees two-theta in steps of 0.02 (3000 points): a cubic F phase
                (a = 5.4310 A) with a minor cubic P phase (a = 4.3960 A). Most reflections stand
                alone; the P(110) line lies 0.26 degrees above F(111), so the pair near 28.5
                degrees overlaps.
  twopeaks.dat  27-30 degrees (150 points): the overlapping pair alone, for a first fit.

Peaks are pseudo-Voigt (fwhm 0.10 degrees, eta 0.5) on a sloping background, Cu K-alpha-1
radiation (1.5406 A), with Poisson-like noise from a fixed seed, so the files come out the same on
every run. The true positions are printed, so a fit can be checked against them.

Usage: python3 make_examples.py [DIRECTORY]   (default: the directory of this script)
"""
import math
import os
import random
import sys

WAVELENGTH = 1.5406  # Cu K-alpha-1, Angstrom
FWHM = 0.10  # degrees two-theta
ETA = 0.5  # Lorentzian fraction
SEED = 19950809

# (name, lattice parameter in Angstrom, reflection rule, scale of the intensities)
PHASES = [
    ("F", 5.4310, "F", 1.0),
    ("P", 4.3960, "P", 0.35),
]

GAUSS_C = 2.0 * math.sqrt(math.log(2.0))
GAUSS_N = 2.0 * math.sqrt(math.log(2.0) / math.pi)
LORENTZ_N = 2.0 / math.pi


def allowed(h, k, l, rule):
    if rule == "P":
        return True
    # Face-centred: all even or all odd.
    return len({h % 2, k % 2, l % 2}) == 1


def reflections(first_deg, last_deg):
    """(two-theta, integrated intensity, label) of every reflection of both phases in the range."""
    lines = []
    for name, a, rule, scale in PHASES:
        seen = {}
        for h in range(0, 8):
            for k in range(0, h + 1):
                for l in range(0, k + 1):
                    n = h * h + k * k + l * l
                    if n == 0 or not allowed(h, k, l, rule):
                        continue
                    s = WAVELENGTH * math.sqrt(n) / (2.0 * a)
                    if s >= 1.0:
                        continue
                    two_theta = 2.0 * math.degrees(math.asin(s))
                    if not first_deg + 0.5 < two_theta < last_deg - 0.5:
                        continue
                    seen.setdefault(n, (two_theta, f"{name}({h}{k}{l})"))
        for n, (two_theta, label) in sorted(seen.items()):
            # Integrated intensity (counts summed over the steps), falling off with the indices.
            intensity = scale * 20000.0 * math.exp(-n / 40.0) * (1.0 + 1.0 / n)
            lines.append((two_theta, intensity, label))
    return sorted(lines)


def pseudo_voigt(x):
    """Unit-area pseudo-Voigt of unit fwhm at x fwhm from its centre."""
    gauss = (1.0 - ETA) * GAUSS_N * math.exp(-((GAUSS_C * x) ** 2))
    lorentz = ETA * LORENTZ_N / (1.0 + 4.0 * x * x)
    return gauss + lorentz


def simulate(first_deg, step_deg, count, lines, rng):
    points = []
    for i in range(count):
        t = first_deg + i * step_deg
        background = 60.0 - 0.4 * (t - 20.0)
        # A peak of integrated intensity I adds I * (step / fwhm) * shape at each step.
        peaks = sum(intensity * step_deg / FWHM * pseudo_voigt((t - p) / FWHM) for p, intensity, _ in lines)
        mean = background + peaks
        observed = max(0.0, round(rng.gauss(mean, math.sqrt(mean)), 0))
        esd = math.sqrt(max(observed, 1.0))
        points.append((observed, esd))
    return points


def korbet_file(title, first_deg, step_deg, points):
    """Title (A80), header (3F8.2), then per ten points an intensity and an esd record (10F8.0)."""
    last_deg = first_deg + (len(points) - 1) * step_deg
    out = [title.ljust(80)[:80], f"{first_deg:8.2f}{step_deg:8.2f}{last_deg:8.2f}"]
    for start in range(0, len(points), 10):
        chunk = points[start:start + 10]
        out.append("".join(f"{value:8.1f}" for value, _ in chunk))
        out.append("".join(f"{esd:8.1f}" for _, esd in chunk))
    return "\n".join(out) + "\n"


def write_pattern(directory, name, title, first_deg, step_deg, count, rng):
    lines = reflections(first_deg, first_deg + (count - 1) * step_deg)
    points = simulate(first_deg, step_deg, count, lines, rng)
    with open(os.path.join(directory, name), "w", encoding="ascii") as handle:
        handle.write(korbet_file(title, first_deg, step_deg, points))
    print(f"{name}: {count} points, {first_deg:.2f} to {first_deg + (count - 1) * step_deg:.2f} degrees")
    for two_theta, intensity, label in lines:
        d = WAVELENGTH / (2.0 * math.sin(math.radians(two_theta / 2.0)))
        print(f"  {label:<9} 2-theta {two_theta:9.4f}  d {d:8.5f}  integrated intensity {intensity:9.1f}")


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(SEED)
    write_pattern(directory, "cubic.dat", "Simulated cubic F + cubic P mixture, Cu Ka1, 0.02 deg steps",
                  20.0, 0.02, 3000, rng)
    write_pattern(directory, "twopeaks.dat", "Simulated overlapping pair F(111) + P(110), Cu Ka1",
                  27.0, 0.02, 150, rng)


if __name__ == "__main__":
    main()
