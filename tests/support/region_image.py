"""Reading a region image (the bytes siminfo-host --format raw writes) in
the tests' Python drivers, independently of the module and of the reader
header that the code under test uses."""


def entries_of(image):
    """The NAME=value entries of a region image, as bytes, up to the empty
    string that closes the list; an entry cut by the image's end is left
    out."""
    entries = []
    start = 0
    while start < len(image) and image[start] != 0:
        end = image.find(b"\0", start)
        if end < 0:
            break
        entries.append(image[start:end])
        start = end + 1
    return entries


def value_in(entries, name):
    """The value of the first entry named `name` (bytes), or None."""
    for entry in entries:
        if entry.split(b"=", 1)[0] == name:
            return entry[len(name) + 1:]
    return None
