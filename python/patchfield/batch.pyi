from os import PathLike
from typing import Any, Iterable, Optional, Sequence, Union

import numpy as np

_Path = Union[str, PathLike[str]]

COLUMNS: tuple[str, ...]
TABLE: str
MARK: str
FILES: tuple[str, ...]
STAGING: str

def read_image(path: _Path) -> np.ndarray: ...
def run_pair(a: str, b: Optional[str], name: str, out_dir: _Path, options: dict[str, Any],
             pictures: bool = ..., force: bool = ...) -> dict[str, Any]: ...
def run(
    pairs: Iterable[Sequence[Optional[_Path]]],
    out_dir: _Path,
    client: Any = ...,
    *,
    workers: Optional[int] = ...,
    force: bool = ...,
    pictures: bool = ...,
    progress: bool = ...,
    **options: Any,
) -> list[dict[str, Any]]: ...
