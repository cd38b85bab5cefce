"""The fields of a batch in one Zarr store: one array per output kind, one
chunk per pair, in the order of the pairs (batch.run's store=)."""

from pathlib import Path

import numpy as np

# Kind: the pair's file and the value of a pair not stored (or without a match).
KINDS = {"rows": ("rows.npy", -1), "cols": ("cols.npy", -1),
         "ssd": ("ssd.npy", np.iinfo(np.uint64).max), "offsets": ("offsets.flo", 1e10)}


def _read_flo(path):
    data = np.fromfile(path, np.float32)
    width, height = data[1:3].view(np.int32)
    return data[3:].reshape(height, width, 2)


class FieldStore:
    """A Zarr group at `path` of the fields of the pairs `names`. Each chunk is
    written to a file of its own and put in place in one step (Zarr's
    DirectoryStore), so a run killed at any moment leaves whole chunks only;
    the temporary files such a run leaves are removed here."""

    def __init__(self, path, names):
        try:
            import zarr
        except ImportError as error:
            raise ImportError("store= needs zarr (Debian: python3-zarr; pip install zarr)") from error
        self.path, self.names = Path(path), list(names)
        self.group = zarr.open_group(zarr.DirectoryStore(str(self.path)), mode="a")
        known = self.group.attrs.get("pairs")
        if known is not None and known != self.names:
            raise ValueError(f"the store {self.path} holds the fields of other pairs ({len(known)}: "
                             f"{', '.join(known[:3])}{', ...' if len(known) > 3 else ''}); name another store")
        self.group.attrs["pairs"] = self.names
        for stale in self.path.glob("*/*.partial"):
            stale.unlink()

    def holds(self, i):
        """Whether every kind's chunk of pair i is in the store."""
        return all(f"{kind}/{i}.0.0.0" in self.group.store for kind in KINDS)

    def put(self, i, folder):
        """Stores the field of pair i from its complete folder; ValueError when
        its shape is not the store's (every pair's A must have one size)."""
        arrays = {}
        for kind, (file, _) in KINDS.items():
            values = _read_flo(folder / file) if file.endswith(".flo") else np.load(folder / file)
            arrays[kind] = values if values.ndim == 3 else values[..., None]
        for kind, values in arrays.items():
            if kind not in self.group:
                self.group.create(kind, shape=(len(self.names),) + values.shape, chunks=(1,) + values.shape,
                                  dtype=values.dtype, fill_value=KINDS[kind][1])
            stored = self.group[kind]
            if stored.shape[1:] != values.shape:
                raise ValueError(f"its {kind} are {values.shape}, the store's {stored.shape[1:]}: "
                                 "a store holds pairs whose A have one size")
        for kind, values in arrays.items():
            self.group[kind][i] = values
