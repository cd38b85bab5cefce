# The compiled core; the package's functions check the arguments first.
from typing import Any, Callable, Optional

import numpy as np

__version__: str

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
    threads: int
    exact: bool
    max_offset: int

def match(a: np.ndarray, b: Optional[np.ndarray], options: MatchOptions, mask_a: Optional[np.ndarray] = ..., mask_b: Optional[np.ndarray] = ..., initial_rows: Optional[np.ndarray] = ..., initial_cols: Optional[np.ndarray] = ..., progress: Optional[Callable[[str, int, int], object]] = ..., full_size: bool = ...) -> dict[str, Any]: ...
def pair_files() -> list[str]: ...
def batch_columns() -> list[str]: ...
def run_pair(a: str, b: str, name: str, out_dir: str, options: MatchOptions, pictures: bool, force: bool) -> list[str]: ...
def write_table(path: str, rows: list[list[str]]) -> None: ...
def rebuild(a: np.ndarray, b: np.ndarray, rows: np.ndarray, cols: np.ndarray, ssd: np.ndarray, patch_side: int, k: int, sigma: float) -> np.ndarray: ...
def inpaint(image: np.ndarray, hole: np.ndarray, exclusion: Optional[np.ndarray], patch_side: int, levels: int, iterations: int, k: int, seed: int, threads: int, progress: Any, notice: Callable[[str], object]) -> np.ndarray: ...
def flow_to_color(offsets: np.ndarray, scale: float) -> np.ndarray: ...
def projections(image: np.ndarray, side: int, count: int) -> np.ndarray: ...
def kernel_order(side: int, count: int) -> np.ndarray: ...
def resample(image: np.ndarray, xs: np.ndarray, ys: np.ndarray, method: str, fill_value: float, out: np.ndarray, threads: int) -> None: ...

