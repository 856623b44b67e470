// A folder without sources yet still gets its library target.
