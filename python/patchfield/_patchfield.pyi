# The compiled core; the package's functions check the arguments first.
from typing import Any, Optional

import numpy as np

class MatchOptions:
    patch_side: int
    k: int
    list_length: int
    kernels: int
    chroma_kernels: int
    colour: str
    table_bits: int
    iterations: int
    seed: int
    four_way_propagation: bool
    same_image: bool
    min_distance: int
    hash_offsets: list[list[int]]

def match(a: np.ndarray, b: Optional[np.ndarray], options: MatchOptions) -> dict[str, Any]: ...
def rebuild(a: np.ndarray, b: np.ndarray, rows: np.ndarray, cols: np.ndarray, patch_side: int, k: int) -> np.ndarray: ...
def flow_to_color(offsets: np.ndarray, scale: float) -> np.ndarray: ...
def projections(image: np.ndarray, side: int, count: int) -> np.ndarray: ...
def kernel_order(side: int, count: int) -> np.ndarray: ...
def resample(image: np.ndarray, xs: np.ndarray, ys: np.ndarray, method: str, fill_value: float, out: np.ndarray, threads: int) -> None: ...
