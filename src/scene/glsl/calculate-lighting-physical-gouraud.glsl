"The physical lighting model is drawn with Phong shading only."
