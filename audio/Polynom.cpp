/*
 * Keeps a polynomial as a vector of coefficients in ascending powers: index i holds the
 * coefficient of power i, the degree is the size minus one, and an empty vector is degree -1. The
 * compound operators do the work, and the free operators copy an operand and apply them.
 */
#include "audio/Polynom.h"

#include <algorithm>

void Polynom::init(int degree) {
    c_.assign(std::max(0, degree + 1), 0.0);
}

void Polynom::expand(int degree) {
    if (degree > this->degree()) {
        c_.resize(degree + 1, 0.0);
    }
}

void Polynom::reduce() {
    if (!c_.empty()) {
        c_.erase(c_.begin());
    }
}

// Powers outside 0..degree read as 0, so the filter design can index past either end.
double Polynom::operator[](int power) const {
    return power >= 0 && power <= degree() ? c_[power] : 0.0;
}

Polynom& Polynom::operator+=(const Polynom& other) {
    expand(other.degree());
    for (int i = 0; i <= other.degree(); ++i) {
        c_[i] += other.c_[i];
    }
    return *this;
}

Polynom& Polynom::operator-=(const Polynom& other) {
    expand(other.degree());
    for (int i = 0; i <= other.degree(); ++i) {
        c_[i] -= other.c_[i];
    }
    return *this;
}

Polynom& Polynom::operator*=(const Polynom& other) {
    // An empty operand makes the product empty (degree -1), not a zero polynomial of some degree.
    if (c_.empty() || other.c_.empty()) {
        c_.clear();
        return *this;
    }
    // Sizes add minus one: (1 + z)(1 - z) takes 2 + 2 - 1 = 3 coefficients, giving 1, 0, -1.
    std::vector<double> product(c_.size() + other.c_.size() - 1, 0.0);
    for (size_t i = 0; i < c_.size(); ++i) {
        for (size_t j = 0; j < other.c_.size(); ++j) {
            product[i + j] += c_[i] * other.c_[j];
        }
    }
    c_.swap(product);
    return *this;
}

Polynom& Polynom::operator*=(double scalar) {
    for (double& c : c_) {
        c *= scalar;
    }
    return *this;
}

Polynom operator+(Polynom a, const Polynom& b) {
    return a += b;
}

Polynom operator-(Polynom a, const Polynom& b) {
    return a -= b;
}

Polynom operator*(const Polynom& a, const Polynom& b) {
    Polynom p = a;
    return p *= b;
}

Polynom operator*(Polynom a, double scalar) {
    return a *= scalar;
}

Polynom operator*(double scalar, Polynom a) {
    return a *= scalar;
}
