// The brightness of an event: the asteroid's V magnitude from its absolute magnitude H and slope G,
// the star's V magnitude from its catalog magnitudes, their combined magnitude and the drop in
// brightness while the star is hidden.
#pragma once

// Phase angle (radians, 0 to pi): the angle at the asteroid between the directions to the Sun and to
// the observer. sun_to_ast: heliocentric position of the asteroid; obs_to_ast: its position from the
// observer (any common unit). NaN when either vector is zero.
double phase_angle(const double sun_to_ast[3], const double obs_to_ast[3]);

// V magnitude in the IAU two-parameter (H, G) system (Bowell et al. 1989, the approximate phase
// functions): V = H + 5 log10(r delta) - 2.5 log10((1 - G) Phi1 + G Phi2), with
// Phi_i = exp(-A_i tan(phase/2)^B_i), A1 = 3.33, B1 = 0.63, A2 = 1.87, B2 = 1.22.
// r: distance from the Sun, delta: from the observer (AU); phase in radians. NaN when H or G is
// unknown (NaN), a distance is not above 0, or the phase lies outside 0 to pi.
double hg_vmag(double h, double g, double r_au, double delta_au, double phase_rad);

// V magnitude of a Gaia star: G - (G - V) with the Gaia DR3 polynomial in BP - RP
// (G - V = -0.02704 + 0.01424 x - 0.2156 x^2 + 0.01426 x^3, x = BP - RP, Riello et al. 2021,
// valid for -0.5 < x < 5); when BP or RP is unknown, or x lies outside that range, V is taken as G.
// NaN when G is unknown.
double gaia_vmag(double g, double bp, double rp);

// Magnitude of two unresolved sources together: -2.5 log10(10^(-0.4 m1) + 10^(-0.4 m2)). One
// unknown (NaN) magnitude gives NaN.
double combined_mag(double m1, double m2);

// The drop when the star disappears behind the asteroid: the asteroid alone minus star and
// asteroid together (always at least 0). NaN when either is unknown.
double magnitude_drop(double star_mag, double ast_mag);
