import os
from typing import Any, Callable, Literal, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from . import batch as batch

__version__: str

_Image = npt.NDArray[np.uint8]
_Method = Literal["nearest", "linear", "bilinear", "cubic", "bicubic"]

class MatchResult:
    rows: npt.NDArray[np.int32]
    cols: npt.NDArray[np.int32]
    ssd: npt.NDArray[np.uint64]
    offsets: npt.NDArray[np.float32]
    valid: npt.NDArray[np.bool_]
    options: dict[str, Any]
    seconds: dict[str, float]
    @property
    def patch(self) -> int: ...
    def save_report(self, path: Union[str, os.PathLike[str]]) -> None: ...
    def _repr_html_(self) -> str: ...

def match(
    a: npt.ArrayLike,
    b: Optional[npt.ArrayLike] = ...,
    *,
    patch: Literal[4, 8, 16] = ...,
    k: int = ...,
    list_length: Optional[int] = ...,
    iterations: Optional[int] = ...,
    seed: int = ...,
    min_distance: Optional[int] = ...,
    kernels: Optional[int] = ...,
    chroma_kernels: Optional[int] = ...,
    colour: Literal["luma", "rgb"] = ...,
    table_bits: Optional[int] = ...,
    four_way_propagation: bool = ...,
    tile_scan: bool = ...,
    lean_scan: bool = ...,
    hash_offsets: Optional[Sequence[Sequence[int]]] = ...,
    threads: Optional[int] = ...,
    exact: bool = ...,
    mask_a: Optional[npt.ArrayLike] = ...,
    mask_b: Optional[npt.ArrayLike] = ...,
    max_offset: Optional[int] = ...,
    init: Union[MatchResult, tuple[npt.ArrayLike, npt.ArrayLike], None] = ...,
    rotation_invariant: Optional[bool] = ...,
    progress: Union[bool, None, Callable[[str, int, int], object]] = ...,
    full_size: bool = ...,
) -> MatchResult: ...
def rebuild(a: npt.ArrayLike, b: Optional[npt.ArrayLike], result: MatchResult, *, k: int = ..., sigma: float = ...) -> _Image: ...
def inpaint(
    image: Any,
    mask: Any = ...,
    *,
    global_mask: Any = ...,
    patch_size: int = ...,
    seed: int = ...,
    threads: Optional[int] = ...,
    progress: Union[bool, None, Callable[[int, int, int, int], object]] = ...,
    levels: Optional[int] = ...,
    iterations: Optional[int] = ...,
    k: int = ...,
) -> _Image: ...
def flow_to_color(offsets: npt.ArrayLike, scale: Optional[float] = ...) -> _Image: ...
def projections(image: npt.ArrayLike, side: int, count: int) -> npt.NDArray[np.int32]: ...
def kernel_order(side: int, count: int) -> npt.NDArray[np.int32]: ...
def resample(
    image: npt.ArrayLike,
    x: npt.ArrayLike,
    y: npt.ArrayLike,
    method: _Method = ...,
    *,
    fill_value: Union[float, int, bool, None] = ...,
    dtype: npt.DTypeLike = ...,
    threads: Optional[int] = ...,
) -> np.ndarray: ...
