// Native operations of MatrixFunctions over the runtime's Hash-based vector
// and matrix classes (Vec2, Vec3, Vec4 holding :x, :y, :z, :w; Mat2, Mat3,
// Mat4 holding row vectors under 0..N-1): mul, add, dot, cross, distance,
// normalize(!), determinant, inverse and transpose, each a module function
// and an instance method. Values stay in the script objects; every result is
// a new object made with `new` on its class. Depends on mruby (Hashes,
// classes, Floats).
//
// Components read as numbers (Integer or Float; NaN, infinities and
// anything else read as 0). Sums of products (lengths, dot products,
// determinants) are accumulated in double, so tiny vectors keep a length
// and a unit determinant stays 1.
#include <float.h>
#include <math.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>

#include <SDL.h>

#include "bindings/ffi.h"
#include "bindings/ffi_internal.h"

// Classes and symbols that every function below looks values up by, shared through the single
// static instance and filled by ffi_matrix_register, which must run before any of the functions.
// Slots 0 and 1 of both class arrays stay unset.
struct matrix_state {
    struct RClass *vec[5];   // indexed by size: vec[2] is Vec2
    // Indexed by size like vec: mat[3] is Mat3.
    struct RClass *mat[5];
    mrb_sym comp[4];         // :x, :y, :z, :w
};

// Zero until registration. Once set, the class pointers are compared with mrb_obj_is_kind_of and
// the symbols are used as Hash keys.
static matrix_state mx;

// A vector or a matrix read into doubles: size 2..4, rows 0 for a vector.
struct matrix_value {
    // Dimension, 2 to 4. It is both the component count and, for a matrix, the row count.
    int size;
    // Selects whether only v[0] or rows v[0..size-1] are meaningful. Entries past size are copied
    // but never read.
    bool matrix;
    double v[4][4];   // v[0] for a vector, v[row] for a matrix
};

// Integers and Floats are both narrowed through float before widening back. For example, 16777217
// reads as 16777216, and 1e300 reads as FLT_MAX. Any other type reads as 0.
static double matrix_number(mrb_value v)
{
    double d = 0.0;
    if (mrb_integer_p(v)) {
        d = (double)(float)mrb_integer(v);
    } else if (mrb_float_p(v)) {
        d = mrb_float(v);
        // NaN and infinities become 0 here, before narrowing can turn them into anything else.
        if (!isfinite(d)) {
            return 0.0;
        }
        const float f = (float)d;
        // A finite double too large for float overflows to infinity when cast, so it is clamped to
        // the float range with its sign kept.
        d = isfinite(f) ? (double)f : (d > 0 ? FLT_MAX : -FLT_MAX);
    }
    return d;
}

// Returns the first size whose class v belongs to, checking 2, then 3, then 4. It returns 0 for
// non-Hashes and other Hashes.
static int matrix_vector_size(mrb_state *mrb, mrb_value v)
{
    if (!mrb_hash_p(v)) {
        return 0;
    }
    // Any subclass of VecN also counts as size N.
    for (int n = 2; n <= 4; n++) {
        if (mrb_obj_is_kind_of(mrb, v, mx.vec[n])) {
            return n;
        }
    }
    return 0;
}

// The same check as matrix_vector_size, against the Mat classes.
static int matrix_matrix_size(mrb_state *mrb, mrb_value v)
{
    if (!mrb_hash_p(v)) {
        return 0;
    }
    for (int n = 2; n <= 4; n++) {
        if (mrb_obj_is_kind_of(mrb, v, mx.mat[n])) {
            return n;
        }
    }
    return 0;
}

static void matrix_read_row(mrb_state *mrb, mrb_value h, int n, double *out)
{
    for (int c = 0; c < n; c++) {
        // A missing key yields nil, which reads as 0. A row that is not a Hash reads as all zeros,
        // so a partly filled matrix still reads.
        out[c] = mrb_hash_p(h) ? matrix_number(mrb_hash_get(mrb, h, mrb_symbol_value(mx.comp[c]))) : 0.0;
    }
}

// Reads v when it is a vector or matrix; false for anything else.
static bool matrix_read(mrb_state *mrb, mrb_value v, matrix_value *out)
{
    // Vectors are tried before matrices, so an object that is both reads as a vector.
    int n = matrix_vector_size(mrb, v);
    if (n) {
        out->size = n;
        out->matrix = false;
        matrix_read_row(mrb, v, n, out->v[0]);
        return true;
    }
    n = matrix_matrix_size(mrb, v);
    if (n) {
        out->size = n;
        out->matrix = true;
        for (int r = 0; r < n; r++) {
            // Rows are keyed by Integer 0..n-1, and each row's components by :x, :y, :z and :w.
            matrix_read_row(mrb, mrb_hash_get(mrb, v, mrb_fixnum_value(r)), n, out->v[r]);
        }
        return true;
    }
    return false;
}

static mrb_value matrix_new_vector(mrb_state *mrb, struct RClass *cls, int n, const double *values)
{
    // This runs the class's initialize with no arguments, so the stores below overwrite any
    // components it set.
    mrb_value out = mrb_obj_new(mrb, cls, 0, NULL);
    for (int c = 0; c < n; c++) {
        mrb_hash_set(mrb, out, mrb_symbol_value(mx.comp[c]), mrb_float_value(mrb, values[c]));
    }
    return out;
}

// A new object of cls (a vector or matrix class) holding value.
static mrb_value matrix_write(mrb_state *mrb, struct RClass *cls, const matrix_value &value)
{
    if (!value.matrix) {
        return matrix_new_vector(mrb, cls, value.size, value.v[0]);
    }
    mrb_value out = mrb_obj_new(mrb, cls, 0, NULL);
    for (int r = 0; r < value.size; r++) {
        // Each row is written as a new vector of the matching size, keyed 0..size-1, mirroring
        // what matrix_read expects.
        mrb_hash_set(mrb, out, mrb_fixnum_value(r), matrix_new_vector(mrb, mx.vec[value.size], value.size, value.v[r]));
    }
    return out;
}

// mul

static bool matrix_mul_pair(matrix_value *acc, const matrix_value &b)
{
    // Operands of different sizes never combine, so a Vec3 with a Mat2 fails.
    if (acc->size != b.size) {
        return false;
    }
    const int n = acc->size;
    // The result is built in a copy because each new entry still needs the old acc values.
    matrix_value out = *acc;
    // A row vector times a matrix: entry j = sum of v[i]*m[i][j]. For example, (1,2) times rows
    // (3,4),(5,6) gives (13,16).
    if (!acc->matrix && b.matrix) {
        for (int j = 0; j < n; j++) {
            double s = 0.0;
            for (int i = 0; i < n; i++) {
                s += acc->v[0][i] * b.v[i][j];
            }
            out.v[0][j] = s;
        }
    } else if (acc->matrix && b.matrix) {
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) {
                double s = 0.0;
                for (int k = 0; k < n; k++) {
                    s += acc->v[i][k] * b.v[k][j];
                }
                out.v[i][j] = s;
            }
        }
    } else if (!acc->matrix && !b.matrix) {
        for (int c = 0; c < n; c++) {
            out.v[0][c] = acc->v[0][c] * b.v[0][c];
        }
    } else {
        // A matrix on the left with a vector on the right has no case and fails.
        return false;
    }
    *acc = out;
    return true;
}

// Folds its arguments left to right: mul(a,b,c) is (a*b)*c. Any unreadable or mismatched pair
// gives nil.
static mrb_value matrix_mul(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    matrix_value acc;
    // With no arguments, or a first argument that is neither a vector nor a matrix, the result is
    // nil.
    if (argc == 0 || !matrix_read(mrb, argv[0], &acc)) {
        return mrb_nil_value();
    }
    for (mrb_int i = 1; i < argc; i++) {
        matrix_value b;
        if (!matrix_read(mrb, argv[i], &b) || !matrix_mul_pair(&acc, b)) {
            return mrb_nil_value();
        }
    }
    // The result takes the first argument's class, so a vector times matrices yields that vector's
    // class.
    return matrix_write(mrb, mrb_obj_class(mrb, argv[0]), acc);
}

// add

static mrb_value matrix_add(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc == 0) {
        return mrb_nil_value();
    }
    // A numeric first argument switches to plain summing. All further arguments must then be
    // numbers, and the result is always a Float: add(1, 2) gives 3.0.
    if (mrb_integer_p(argv[0]) || mrb_float_p(argv[0])) {
        // This path reads numbers directly as double, without the float narrowing that
        // matrix_number applies.
        double sum = mrb_integer_p(argv[0]) ? (double)mrb_integer(argv[0]) : mrb_float(argv[0]);
        for (mrb_int i = 1; i < argc; i++) {
            if (mrb_integer_p(argv[i])) {
                sum += (double)mrb_integer(argv[i]);
            } else if (mrb_float_p(argv[i])) {
                sum += mrb_float(argv[i]);
            } else {
                return mrb_nil_value();
            }
        }
        return mrb_float_value(mrb, sum);
    }
    matrix_value acc;
    if (!matrix_read(mrb, argv[0], &acc)) {
        return mrb_nil_value();
    }
    for (mrb_int i = 1; i < argc; i++) {
        matrix_value b;
        // Every operand must match the first in both size and kind. Mixing a vector with a matrix,
        // or a Vec2 with a Vec3, gives nil.
        if (!matrix_read(mrb, argv[i], &b) || b.size != acc.size || b.matrix != acc.matrix) {
            return mrb_nil_value();
        }
        // A vector has one meaningful row, and a matrix has size rows.
        const int rows = acc.matrix ? acc.size : 1;
        for (int r = 0; r < rows; r++) {
            for (int c = 0; c < acc.size; c++) {
                acc.v[r][c] += b.v[r][c];
            }
        }
    }
    return matrix_write(mrb, mrb_obj_class(mrb, argv[0]), acc);
}

// dot, cross, distance, normalize

static mrb_value matrix_dot(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    mrb_value given[2];
    int count = 0;
    // Nil arguments are skipped, and only the first two non-nil ones are used.
    for (mrb_int i = 0; i < argc && count < 2; i++) {
        if (!mrb_nil_p(argv[i])) {
            given[count++] = argv[i];
        }
    }
    if (count == 0) {
        return mrb_nil_value();
    }
    // A single non-nil argument comes back unchanged, even if it is not a vector: dot(nil, v) is
    // v.
    if (count == 1) {
        return given[0];
    }
    matrix_value a, b;
    // Only same-size vectors qualify. For example, (1,2,3)·(4,5,6) gives 32.0.
    if (!matrix_read(mrb, given[0], &a) || !matrix_read(mrb, given[1], &b) || a.matrix || b.matrix ||
        a.size != b.size) {
        return mrb_nil_value();
    }
    double s = 0.0;
    for (int c = 0; c < a.size; c++) {
        s += a.v[0][c] * b.v[0][c];
    }
    return mrb_float_value(mrb, s);
}

// Nils are skipped, and the rest fold left: cross(a,b,c) is (a×b)×c. One Vec3 returns a copy of
// itself, and no Vec3 gives nil.
static mrb_value matrix_cross(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    mrb_value first = mrb_nil_value();
    matrix_value acc;
    for (mrb_int i = 0; i < argc; i++) {
        if (mrb_nil_p(argv[i])) {
            continue;
        }
        matrix_value b;
        // Only Vec3 qualifies; a Vec2 or a Vec4 anywhere gives nil. The size check comes first so
        // a matrix is refused before it is read.
        if (matrix_vector_size(mrb, argv[i]) != 3 || !matrix_read(mrb, argv[i], &b)) {
            return mrb_nil_value();
        }
        // acc holds no value until the first vector is seen, and the nil check on first guards
        // every read of it.
        if (mrb_nil_p(first)) {
            first = argv[i];
            acc = b;
            continue;
        }
        // The components are computed into temporaries before storing, since each one reads
        // entries of acc that would otherwise be overwritten. For example, (1,0,0)×(0,1,0) gives
        // (0,0,1).
        const double *p = acc.v[0], *q = b.v[0];
        const double x = p[1] * q[2] - p[2] * q[1];
        const double y = p[2] * q[0] - p[0] * q[2];
        const double z = p[0] * q[1] - p[1] * q[0];
        acc.v[0][0] = x;
        acc.v[0][1] = y;
        acc.v[0][2] = z;
    }
    if (mrb_nil_p(first)) {
        return mrb_nil_value();
    }
    return matrix_write(mrb, mrb_obj_class(mrb, first), acc);
}

static mrb_value matrix_distance(mrb_state *mrb, mrb_value self)
{
    mrb_value one, two;
    mrb_get_args(mrb, "oo", &one, &two);
    matrix_value a, b;
    if (!matrix_read(mrb, one, &a) || !matrix_read(mrb, two, &b) || a.matrix || b.matrix || a.size != b.size) {
        return mrb_nil_value();
    }
    // Euclidean distance: (0,0) and (3,4) give 5.0.
    double s = 0.0;
    for (int c = 0; c < a.size; c++) {
        const double d = a.v[0][c] - b.v[0][c];
        s += d * d;
    }
    return mrb_float_value(mrb, sqrt(s));
}

// The unit vector of v in place; the zero vector stays zero.
static void matrix_unit(matrix_value *v)
{
    double s = 0.0;
    for (int c = 0; c < v->size; c++) {
        s += v->v[0][c] * v->v[0][c];
    }
    // Only an exactly zero squared length is skipped, which keeps the division below from
    // producing NaN.
    if (s == 0.0) {
        return;
    }
    const double l = sqrt(s);
    for (int c = 0; c < v->size; c++) {
        v->v[0][c] /= l;
    }
}

// Returns a new unit vector of the argument's class and leaves the argument untouched. Matrices
// and other values give nil.
static mrb_value matrix_normalize(mrb_state *mrb, mrb_value self)
{
    mrb_value arg;
    mrb_get_args(mrb, "o", &arg);
    matrix_value v;
    if (!matrix_read(mrb, arg, &v) || v.matrix) {
        return mrb_nil_value();
    }
    matrix_unit(&v);
    return matrix_write(mrb, mrb_obj_class(mrb, arg), v);
}

// Overwrites the argument's own components with the unit values and returns the argument itself.
static mrb_value matrix_normalize_bang(mrb_state *mrb, mrb_value self)
{
    mrb_value arg;
    mrb_get_args(mrb, "o", &arg);
    matrix_value v;
    if (!matrix_read(mrb, arg, &v) || v.matrix) {
        return mrb_nil_value();
    }
    // Raises for a frozen vector only after it has been read and found valid, so invalid input
    // still gives nil.
    mrb_check_frozen(mrb, mrb_obj_ptr(arg));
    matrix_unit(&v);
    for (int c = 0; c < v.size; c++) {
        mrb_hash_set(mrb, arg, mrb_symbol_value(mx.comp[c]), mrb_float_value(mrb, v.v[0][c]));
    }
    return arg;
}

// determinant, inverse, transpose

static double matrix_det3(double a, double b, double c, double e, double f, double g, double l, double o, double u)
{
    // Cofactor expansion of the 3×3 matrix with rows (a,b,c), (e,f,g), (l,o,u) along its first
    // row.
    return a * (f * u - g * o) - b * (e * u - g * l) + c * (e * o - f * l);
}

static double matrix_det(const matrix_value &m)
{
    const double(*v)[4] = m.v;
    switch (m.size) {
    case 2:
        return v[0][0] * v[1][1] - v[0][1] * v[1][0];
    case 3:
        return matrix_det3(v[0][0], v[0][1], v[0][2], v[1][0], v[1][1], v[1][2], v[2][0], v[2][1], v[2][2]);
    // Sizes other than 2 and 3 reach here, and matrix_read only yields 4.
    default: {
        // Laplace expansion along row 0.
        double det = 0.0;
        for (int j = 0; j < 4; j++) {
            // The minor for column j comes from rows 1..3 with column j dropped, stored row-major
            // in the 9 slots matrix_det3 takes.
            double minor[9];
            int k = 0;
            for (int r = 1; r < 4; r++) {
                for (int c = 0; c < 4; c++) {
                    if (c != j) {
                        minor[k++] = v[r][c];
                    }
                }
            }
            const double d = matrix_det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6],
                                         minor[7], minor[8]);
            // Signs alternate along row 0: +, -, +, -.
            det += (j % 2 ? -1.0 : 1.0) * v[0][j] * d;
        }
        return det;
    }
    }
}

static mrb_value matrix_determinant(mrb_state *mrb, mrb_value self)
{
    mrb_value arg;
    mrb_get_args(mrb, "o", &arg);
    matrix_value m;
    // Anything that is not a matrix gives 0.0 rather than nil.
    if (!matrix_read(mrb, arg, &m) || !m.matrix) {
        return mrb_float_value(mrb, 0.0);
    }
    return mrb_float_value(mrb, matrix_det(m));
}

static mrb_value matrix_inverse(mrb_state *mrb, mrb_value self)
{
    mrb_value arg;
    mrb_get_args(mrb, "o", &arg);
    matrix_value m;
    if (!matrix_read(mrb, arg, &m) || !m.matrix) {
        return mrb_nil_value();
    }
    // Only 2×2 matrices are inverted. Sizes 3 and 4 raise the error class that
    // mnf_getargument_error returns.
    if (m.size == 3) {
        mrb_raise(mrb, mnf_getargument_error(mrb), "~inverse~ for ~mat3~ not implemented yet.");
    }
    if (m.size == 4) {
        mrb_raise(mrb, mnf_getargument_error(mrb), "~inverse~ for ~mat4~ not implemented yet.");
    }
    // A zero or non-finite determinant gives nil instead of dividing.
    const double d = matrix_det(m);
    if (d == 0.0 || !isfinite(d)) {
        return mrb_nil_value();
    }
    matrix_value out = m;
    // The adjugate over the determinant. For example, rows (1,2),(3,4) have determinant -2 and
    // invert to (-2,1),(1.5,-0.5).
    out.v[0][0] = m.v[1][1] / d;
    out.v[0][1] = -m.v[0][1] / d;
    out.v[1][0] = -m.v[1][0] / d;
    out.v[1][1] = m.v[0][0] / d;
    return matrix_write(mrb, mrb_obj_class(mrb, arg), out);
}

// Any matrix size is transposed into a new matrix of its class.
static mrb_value matrix_transpose(mrb_state *mrb, mrb_value self)
{
    mrb_value arg;
    mrb_get_args(mrb, "o", &arg);
    matrix_value m;
    if (!matrix_read(mrb, arg, &m) || !m.matrix) {
        return mrb_nil_value();
    }
    // Reads from m while writing to out, so swapping entries cannot overwrite a value that is
    // still needed.
    matrix_value out = m;
    for (int r = 0; r < m.size; r++) {
        for (int c = 0; c < m.size; c++) {
            out.v[r][c] = m.v[c][r];
        }
    }
    return matrix_write(mrb, mrb_obj_class(mrb, arg), out);
}

// Registration

void ffi_matrix_register(mrb_state *mrb)
{
    static const char *const vec_names[5] = {NULL, NULL, "Vec2", "Vec3", "Vec4"};
    static const char *const mat_names[5] = {NULL, NULL, "Mat2", "Mat3", "Mat4"};
    for (int n = 2; n <= 4; n++) {
        // The runtime defines these; a bare interpreter gets plain ones.
        mx.vec[n] = mrb_define_class(mrb, vec_names[n], mrb->hash_class);
        mx.mat[n] = mrb_define_class(mrb, mat_names[n], mrb->hash_class);
    }
    // Component order: index c of every row and vector maps to x, y, z, w in turn.
    mx.comp[0] = mrb_intern_lit(mrb, "x");
    mx.comp[1] = mrb_intern_lit(mrb, "y");
    mx.comp[2] = mrb_intern_lit(mrb, "z");
    mx.comp[3] = mrb_intern_lit(mrb, "w");

    // Every entry of mx is set above before these functions are made callable.
    struct RClass *m = mrb_define_module(mrb, "MatrixFunctions");
    ffi_define_function(mrb, m, "mul", matrix_mul, MRB_ARGS_ANY());
    ffi_define_function(mrb, m, "add", matrix_add, MRB_ARGS_ANY());
    ffi_define_function(mrb, m, "dot", matrix_dot, MRB_ARGS_ANY());
    ffi_define_function(mrb, m, "cross", matrix_cross, MRB_ARGS_ANY());
    ffi_define_function(mrb, m, "distance", matrix_distance, MRB_ARGS_REQ(2));
    ffi_define_function(mrb, m, "normalize", matrix_normalize, MRB_ARGS_REQ(1));
    ffi_define_function(mrb, m, "normalize!", matrix_normalize_bang, MRB_ARGS_REQ(1));
    ffi_define_function(mrb, m, "determinant", matrix_determinant, MRB_ARGS_REQ(1));
    ffi_define_function(mrb, m, "inverse", matrix_inverse, MRB_ARGS_REQ(1));
    ffi_define_function(mrb, m, "transpose", matrix_transpose, MRB_ARGS_REQ(1));
}
