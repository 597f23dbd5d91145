// Polynomials with real coefficients in ascending powers, for designing the
// beat tracker's filters (the bilinear transform of an analogue prototype).
#pragma once

#include <initializer_list>
#include <vector>

class Polynom {
public:
    // The empty polynomial (degree -1).
    Polynom() = default;
    Polynom(std::initializer_list<double> coefficients) : c_(coefficients) {}

    // degree + 1 coefficients, all zero (degree -1: empty).
    void init(int degree);
    // Raises the degree, new coefficients zero; never lowers it.
    void expand(int degree);
    // Drops the coefficient of power 0 and lowers the degree.
    void reduce();

    int degree() const { return static_cast<int>(c_.size()) - 1; }
    double operator[](int power) const;
    double& at(int power) { return c_.at(power); }
    const std::vector<double>& coefficients() const { return c_; }

    Polynom& operator+=(const Polynom& other);
    Polynom& operator-=(const Polynom& other);
    Polynom& operator*=(const Polynom& other);
    Polynom& operator*=(double scalar);

private:
    std::vector<double> c_;
};

Polynom operator+(Polynom a, const Polynom& b);
Polynom operator-(Polynom a, const Polynom& b);
Polynom operator*(const Polynom& a, const Polynom& b);
Polynom operator*(Polynom a, double scalar);
Polynom operator*(double scalar, Polynom a);
