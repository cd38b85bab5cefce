from os import PathLike
from typing import Any, Iterable, Optional, Sequence, Union

import numpy as np

_Path = Union[str, PathLike[str]]

COLUMNS: tuple[str, ...]
TABLE: str
MARK: str
FILES: tuple[str, ...]
STAGING: str

class BatchError(RuntimeError):
    rows: list[dict[str, Any]]
    def __init__(self, message: str, rows: list[dict[str, Any]]) -> None: ...

class PairWarning(UserWarning): ...

class PairFailed(Exception):
    row: dict[str, Any]
    def __init__(self, row: dict[str, Any]) -> None: ...

class Futures(list[Any]):
    pairs: list[tuple[str, Optional[str], str]]
    out_dir: Any
    client: Any

def read_image(path: _Path) -> np.ndarray: ...
def run_pair(a: str, b: Optional[str], name: str, out_dir: _Path, options: dict[str, Any],
             pictures: bool = ..., force: bool = ..., report: bool = ...) -> dict[str, Any]: ...
def run(
    pairs: Iterable[Sequence[Optional[_Path]]],
    out_dir: _Path,
    client: Any = ...,
    *,
    workers: Optional[int] = ...,
    force: bool = ...,
    pictures: bool = ...,
    report: bool = ...,
    progress: bool = ...,
    errors: str = ...,
    retries: int = ...,
    store: Optional[_Path] = ...,
    **options: Any,
) -> list[dict[str, Any]]: ...
def submit(
    pairs: Iterable[Sequence[Optional[_Path]]],
    out_dir: _Path,
    client: Any = ...,
    *,
    workers: Optional[int] = ...,
    force: bool = ...,
    pictures: bool = ...,
    report: bool = ...,
    retries: int = ...,
    store: Optional[_Path] = ...,
    **options: Any,
) -> Futures: ...
def collect(futures: Futures, *, errors: str = ..., progress: bool = ...) -> list[dict[str, Any]]: ...
