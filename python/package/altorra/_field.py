"""A field as a notebook shows it: Field(array)._repr_png_() is its picture,
the heights in greys from the lowest (black) to the highest (white) of the
finite ones, NaN and infinities in red; an RGB picture ((ysize, xsize, 3)
uint8, as relief gives it) as it is."""

import struct
import zlib

import numpy as np


def _png(pixels):
    """PNG bytes of (h, w) grey or (h, w, 3) RGB uint8 pixels."""
    h, w = pixels.shape[:2]
    colour = 2 if pixels.ndim == 3 else 0
    rows = np.ascontiguousarray(pixels).reshape(h, -1)
    raw = b"".join(b"\0" + rows[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Field:
    """A 2-D array (a field from top(), a kernel's result, a computed Dask or
    xarray array) that a notebook shows as its picture."""

    def __init__(self, array):
        values = getattr(array, "values", array)  # an xarray.DataArray's
        a = np.asarray(values)
        if not (a.ndim == 2 or (a.ndim == 3 and a.shape[2] == 3 and a.dtype == np.uint8)):
            raise ValueError("Field: expected a 2-D array or an RGB picture, not the shape %s" % (a.shape,))
        if a.size == 0:
            raise ValueError("Field: the array is empty")
        if np.iscomplexobj(a):
            a = a.real
        self.array = a

    def __array__(self, dtype=None):
        return self.array if dtype is None else self.array.astype(dtype)

    @property
    def shape(self):
        return self.array.shape

    def __repr__(self):
        return "Field(%s x %s, %s)" % (self.shape[1], self.shape[0], self.array.dtype)

    def picture(self):
        """The pixels: (ysize, xsize, 3) uint8."""
        a = self.array
        if a.ndim == 3:
            return a
        values = a.astype(np.float64)
        finite = np.isfinite(values)
        rgb = np.zeros(a.shape + (3,), np.uint8)
        if finite.any():
            lo, hi = values[finite].min(), values[finite].max()
            scale = 255.0 / (hi - lo) if hi > lo else 0.0
            grey = np.where(finite, np.rint((np.where(finite, values, lo) - lo) * scale), 0).astype(np.uint8)
            rgb[...] = grey[..., None]
        rgb[~finite] = (255, 0, 0)
        return rgb

    def _repr_png_(self):
        return _png(self.picture())
